// Scriptable native bridge for test builds: answers from the scenario file named by
// KQ_BRIDGE_SCENARIO and records each call in the file named by KQ_BRIDGE_CALLS.

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "CStringUtils.h"
#include "kq_bridge/native_bridge.h"

namespace {

using Scenario = std::map<std::string, std::string, std::less<>>;

// Carriage returns count as blanks, so a scenario file with CRLF line ends reads the same as one
// with LF.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  // Needed for blank text: substr() with npos as its start would throw std::out_of_range.
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

// "\n" in a value stands for a line feed, "\\" for a backslash.
std::string unescape(std::string_view s) {
  // One pass from left to right, so a produced backslash is never read again: two backslashes and
  // an n give a backslash and an n, not a line feed. Any other pair, and a lone backslash at the
  // end, stay as written.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == 'n' || s[i + 1] == '\\')) {
      out.push_back(s[i + 1] == 'n' ? '\n' : '\\');
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Runs anew for each lookup, so a test may rewrite the file between two calls. An unset variable
// or an unreadable file gives an empty map, which leaves every entry on its fallback.
Scenario load_scenario() {
  Scenario scenario;
  const char* path = std::getenv("KQ_BRIDGE_SCENARIO");
  if (path == nullptr || *path == '\0') return scenario;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    // Only the first '=' splits the line, so a value may contain more of them.
    const auto eq = trimmed.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim(std::string_view(trimmed).substr(0, eq));
    std::string value = trim(std::string_view(trimmed).substr(eq + 1));
    // Quotes protect outer blanks, which trim() would drop, and make "null" in quotes ordinary
    // text. Only the outermost pair goes; quotes inside the value stay.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    } else if (value == "null") {
      value = std::string(1, '\0');  // marks "no text"
    }
    // A later line with the same name replaces the earlier one.
    scenario[name] = unescape(value);
  }
  return scenario;
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a decimal number that fits T: "12x", "0x10", an empty value and an
  // overflow all give nullopt.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Tells an entry that is not scripted (nullopt) from one scripted with an empty value ("").
std::optional<std::string> lookup(const char* entry) {
  Scenario scenario = load_scenario();
  auto it = scenario.find(entry);
  if (it == scenario.end()) return std::nullopt;
  return it->second;
}

// "hold.ENTRY = N PATH": the Nth call of ENTRY in this process creates PATH.held and waits until
// PATH exists, so that a test can act while the front end is inside that call.
void hold_if_asked(const char* entry) {
  // Counts every call, even with no hold line in the scenario, so N counts from the start of the
  // process and not from when the line was written.
  static std::map<std::string, int, std::less<>> calls;
  const int call = ++calls[entry];
  const auto hold = lookup((std::string("hold.") + entry).c_str());
  if (!hold) return;
  const auto blank = hold->find(' ');
  // With "hold.GetPMStatus = 2 /tmp/go" the first call passes and the second creates /tmp/go.held,
  // then waits for /tmp/go. Exactly one space must separate N and PATH, as the rest is taken as
  // the path unchanged.
  if (blank == std::string::npos || parse_number<int>(hold->substr(0, blank)) != call) return;
  const std::string path = hold->substr(blank + 1);
  // The temporary stream closes at the end of this statement, so the marker exists before the wait
  // begins. The wait ends after 60000 pauses of 10 ms, about ten minutes.
  std::ofstream(path + ".held").put('\n');
  // Bounded, so that a test that never releases the call cannot hang the run for good.
  for (int i = 0; i < 60000 && ::access(path.c_str(), F_OK) != 0; ++i) ::usleep(10000);
}

void record_call(const char* entry) {
  const char* path = std::getenv("KQ_BRIDGE_CALLS");
  if (path != nullptr && *path != '\0') {
    if (std::FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", entry);
      std::fclose(f);
    }
  }
  // Comes after the log entry is written and closed, so a test can already read the name of a call
  // that is being held.
  hold_if_asked(entry);
}

bool boolean_answer(const char* entry, bool fallback) {
  // Recording comes first because it may hold the call: the lookup then sees a scenario that was
  // rewritten during the hold. The number and text answers keep the same order.
  record_call(entry);
  auto value = lookup(entry);
  if (!value) return fallback;
  // Any other scripted value, such as "yes" or "TRUE", means false, whatever the fallback.
  return *value == "true" || *value == "1";
}

template <typename T>
T number_answer(const char* entry, T fallback) {
  record_call(entry);
  auto value = lookup(entry);
  if (!value) return fallback;
  // A value that does not parse counts as not scripted.
  return parse_number<T>(*value).value_or(fallback);
}

// The caller owns the result and releases it with free(). An unscripted entry or the null mark
// gives nullptr, while a scripted empty value gives an allocated empty string.
char* text_answer(const char* entry) {
  record_call(entry);
  auto value = lookup(entry);
  if (!value || (value->size() == 1 && (*value)[0] == '\0')) return nullptr;
  // The extra zeroed byte is the terminator.
  char* copy = static_cast<char*>(std::calloc(value->size() + 1, 1));
  if (copy != nullptr) std::memcpy(copy, value->data(), value->size());
  return copy;
}

// Mirrors the bridge's process-wide lockdown state: an answer that is not scripted keeps it.
LockdownStatusResult g_lockdown{0, 0};
// Owned here and allocated by strdup(); nullptr while no message is kept.
char* g_rule_message = nullptr;

}  // namespace

extern "C" {

bool InitIPMILibrary(void) { return boolean_answer("InitIPMILibrary", false); }

int32_t ReleaseIPMILibrary(void) {
  record_call("ReleaseIPMILibrary");
  return 1;
}

LockdownStatusResult getlockdownstatus(void) {
  record_call("getlockdownstatus");
  if (auto value = lookup("getlockdownstatus")) {
    const auto blank = value->find_first_of(" \t");
    const std::string first = value->substr(0, blank);
    const std::string second = blank == std::string::npos ? "0" : trim(value->substr(blank));
    auto flag = parse_number<uint64_t>(first);
    auto code = parse_number<uint64_t>(second);
    // Both numbers must parse or the kept state stands. "1 0" gives flag 1 and code 0, and a lone
    // "1" gives the same because the second number defaults to "0".
    if (flag && code) g_lockdown = LockdownStatusResult{*flag, *code};
  }
  return g_lockdown;
}

int32_t GetPMStatus(void) { return number_answer<int32_t>("GetPMStatus", 0); }

char* GetProductName(void) { return text_answer("GetProductName"); }

char* GetDefaultProductName(void) { return text_answer("GetDefaultProductName"); }

char* GetDefaultSystemID(void) { return text_answer("GetDefaultSystemID"); }

char* GetManufacturerNameShort(void) { return text_answer("GetManufacturerNameShort"); }

bool check_is_system_T7(void) { return boolean_answer("check_is_system_T7", false); }

bool send_mirelo_reset_cmd(void) { return boolean_answer("send_mirelo_reset_cmd", false); }

// Writes smbios_inv.xml into the current directory, so the caller's working directory decides
// where it lands. Attributes follow the order of the list below, not that of the scenario, and
// unscripted or empty ones are left out. The result is 1 even when the file cannot be opened.
int32_t getsmbiosinventory(void) {
  record_call("getsmbiosinventory");
  const Scenario scenario = load_scenario();
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SMBIOSInventory";
  for (const char* name :
       {"BiosVersion", "SystemId", "ServiceTag", "ProductName", "VendorName", "OEMName"}) {
    auto it = scenario.find(std::string("smbios.") + name);
    if (it == scenario.end() || it->second.empty()) continue;
    doc += std::string(" ") + name + "= \"" + CStringUtils::xmlEscape(it->second) + "\"";
  }
  doc += " ></SMBIOSInventory>\n";
  if (std::FILE* f = std::fopen("smbios_inv.xml", "w")) {
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
  }
  return 1;
}

uint32_t GetPmUpdatePermissions(void) {
  return number_answer<uint32_t>("GetPmUpdatePermissions", 15u);
}

uint32_t GetRedfishModuleFlags(void) {
  return number_answer<uint32_t>("GetRedfishModuleFlags", 31u);
}

// The only place that loads the message, so it must run before get_activation_rule_message() can
// return one. Its lookup of the message adds no entry to the call record.
int32_t get_activation_rule_details(void) {
  const int32_t flags = number_answer<int32_t>("get_activation_rule_details", 0);
  // Like the bridge, a non-empty message replaces the kept one; none leaves it as it was.
  if (auto message = lookup("get_activation_rule_message");
      message && !message->empty() && (*message)[0] != '\0') {
    std::free(g_rule_message);
    g_rule_message = strdup(message->c_str());
  }
  return flags;
}

// The pointer stays owned by the double: callers must not free it, and it dangles once the message
// is freed or replaced.
const char* get_activation_rule_message(void) {
  record_call("get_activation_rule_message");
  return g_rule_message;
}

void free_activation_rule_message(void) {
  record_call("free_activation_rule_message");
  std::free(g_rule_message);
  // Makes a repeated free harmless and lets the getter report that there is no message.
  g_rule_message = nullptr;
}

}  // extern "C"
