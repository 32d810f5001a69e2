/*
 * Turns scenario text, one setting or rule per line, into changes to a ControllerState. A whole
 * file starts from a default state, while a text block is applied to a state the caller passes in;
 * both number their lines from 1 and hand them on one at a time. Each line loses its comment, is
 * split at the first '=' and goes to the answer rules, the fault rules, the controller's own
 * settings or the models. The parsers throw std::invalid_argument with a bare reason, and the line
 * handler adds origin and line number and rethrows it as ScenarioError. Lines change the state as
 * they are read, so a failure leaves the earlier ones applied.
 */
#include "kqt_emulator/scenario.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "kqt_emulator/state_flag_model.hpp"

namespace kqt_emu {
namespace {

// The result is a view into the caller's text and lives no longer than that text. Counting '\r' as
// blank lets files with CRLF line ends parse the same way.
std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  const auto first = s.find_first_not_of(blanks);
  // With nothing but blanks, first is npos and substr would throw std::out_of_range.
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

// A '#' at the start or after a blank begins a comment, except inside "quotes".
std::string_view strip_comment(std::string_view s) {
  // Each '"' flips this and there is no escape for a quote, so an unclosed quote keeps the rest of
  // the line, '#' included. Outside quotes, "a = x#1 # note" is cut at the second '#', because the
  // first follows an 'x'.
  bool quoted = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      quoted = !quoted;
    } else if (s[i] == '#' && !quoted && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
      return s.substr(0, i);
    }
  }
  return s;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::istringstream in{std::string(s)};
  std::string w;
  while (in >> w) {
    out.push_back(w);
  }
  return out;
}

std::uint8_t parse_hex_byte(const std::string& word) {
  std::string digits = word;
  // The size check leaves a bare "0x" whole, so it fails below as a bad byte and is not reduced to
  // an empty string.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
  }
  // parse_hex_pair wants exactly two digits, so a single one gets a leading zero: "0x5" becomes
  // "5", then "05", then 5. "123" is rejected.
  const auto byte = parse_hex_pair(digits.size() == 1 ? "0" + digits : digits);
  if (!byte) {
    throw std::invalid_argument("bad hexadecimal byte '" + word + "'");
  }
  return *byte;
}

std::vector<std::uint8_t> parse_bytes(std::string_view text, bool allow_any) {
  std::vector<std::uint8_t> out;
  const auto ws = words(text);
  if (allow_any && ws.size() == 1 && ws[0] == "*") {
    return out;
  }
  if (ws.empty()) {
    throw std::invalid_argument("missing request bytes (use * for any request)");
  }
  for (const auto& w : ws) {
    out.push_back(parse_hex_byte(w));
  }
  return out;
}

// A fault rule's request prefix: hexadecimal bytes, ".." for a byte that may be anything (a
// session handle, say), or "*" for any request.
void parse_fault_match(std::string_view text, FaultRule& rule) {
  // match and any_byte grow together, one entry per word: "06 .. 01" gives {6, 0, 1} and {false,
  // true, false}. The 0 is only a filler that fault_matches skips. A lone "*" leaves both empty,
  // and an empty pattern fits every request.
  const auto ws = words(text);
  if (ws.size() == 1 && ws[0] == "*") return;
  if (ws.empty()) throw std::invalid_argument("missing request bytes (use * for any request)");
  for (const auto& w : ws) {
    const bool any = w == "..";
    rule.match.push_back(any ? 0 : parse_hex_byte(w));
    rule.any_byte.push_back(any);
  }
}

// Names are compared exactly, so "SIGTERM" and "term" are both rejected.
int parse_signal(const std::string& word) {
  static const std::pair<const char*, int> names[] = {
      {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"INT", SIGINT}, {"KILL", SIGKILL}};
  for (const auto& [name, number] : names) {
    if (word == name) return number;
  }
  throw std::invalid_argument("unknown signal '" + word + "' (TERM, HUP, INT, KILL)");
}

// "<action> [args] [skip N] [times N]"
FaultRule parse_fault_action(const std::vector<std::string>& ws) {
  FaultRule rule;
  if (ws.empty()) {
    throw std::invalid_argument(
        "missing fault action (cc, drop, late, stale, oversize, refuse, delay, signal)");
  }
  // Index of the next unread word. The action's branch moves it past its own arguments, and the
  // loop at the end accepts nothing but skip and times from there on.
  std::size_t i = 1;
  const auto& action = ws[0];
  auto next_arg = [&](bool required, const char* what, long min, long max, long fallback) {
    // Stopping at skip or times is what makes an argument optional: "oversize skip 2" takes the
    // fallback 254 and leaves "skip 2" for the loop below.
    if (i < ws.size() && ws[i] != "skip" && ws[i] != "times") {
      return parse_number(ws[i++], min, max, what);
    }
    if (required) {
      throw std::invalid_argument(std::string("fault ") + action + " needs " + what);
    }
    return fallback;
  };
  if (action == "cc") {
    rule.kind = FaultKind::CompletionCode;
    if (i < ws.size()) {
      rule.value = parse_hex_byte(ws[i++]);
    } else {
      throw std::invalid_argument("fault cc needs a completion code");
    }
  } else if (action == "drop") {
    rule.kind = FaultKind::Drop;
  } else if (action == "late") {
    rule.kind = FaultKind::Late;
  } else if (action == "stale") {
    rule.kind = FaultKind::Stale;
  } else if (action == "oversize") {
    rule.kind = FaultKind::Oversize;
    rule.value = static_cast<int>(next_arg(false, "byte count", 1, KQT_MAX_ANSWER, 254));
  } else if (action == "refuse") {
    rule.kind = FaultKind::Refuse;
    rule.value = static_cast<int>(next_arg(false, "errno", 1, 4095, EIO));
  } else if (action == "delay") {
    rule.kind = FaultKind::Delay;
    // The delay is required, so the fallback of 0 is never used here.
    rule.value = static_cast<int>(next_arg(true, "milliseconds", 0, 3600000, 0));
  } else if (action == "signal") {
    rule.kind = FaultKind::Signal;
    if (i >= ws.size()) throw std::invalid_argument("fault signal needs a signal name");
    rule.value = parse_signal(ws[i++]);
    // "sender" counts only directly after the signal name, as in "signal TERM sender times 1";
    // later on the loop below rejects it.
    if (i < ws.size() && ws[i] == "sender") {
      rule.to_sender = true;
      ++i;
    }
  } else {
    throw std::invalid_argument("unknown fault action '" + action + "'");
  }
  // The two options may come in either order, and a repeated one overwrites the earlier count. One
  // left out keeps the FaultRule default.
  while (i < ws.size()) {
    const auto& key = ws[i++];
    if (key != "skip" && key != "times") {
      throw std::invalid_argument("unexpected '" + key + "' after the fault action");
    }
    if (i >= ws.size()) {
      throw std::invalid_argument("'" + key + "' needs a count");
    }
    if (key == "skip") {
      rule.skip = parse_number(ws[i++], 0, 1000000000, "skip count");
    } else if (key == "times") {
      rule.times = parse_number(ws[i++], 1, 1000000000, "times count");
    }
  }
  return rule;
}

}  // namespace

bool fault_matches(const FaultRule& rule, const std::vector<std::uint8_t>& request) {
  // The pattern is a prefix: a request may be longer than it, but never shorter. This check also
  // keeps request[i] in bounds below.
  if (rule.match.size() > request.size()) return false;
  for (std::size_t i = 0; i < rule.match.size(); ++i) {
    // any_byte may be shorter than match; positions it doesn't cover are compared exactly.
    const bool any = i < rule.any_byte.size() && rule.any_byte[i];
    if (!any && rule.match[i] != request[i]) return false;
  }
  return true;
}

namespace {

// `answer BYTES = BYTES`: a scripted answer to every request that begins with the left bytes.
void apply_answer_rule(ControllerState& state, std::string_view match, std::string_view answer,
                       const std::string& where) {
  CannedAnswer a;
  a.match = parse_bytes(match, false);
  if (a.match.size() < 2) {
    throw std::invalid_argument("an answer rule needs at least the net function and command");
  }
  // parse_bytes rejects an empty list, so a scripted answer holds at least one byte.
  a.answer = parse_bytes(answer, false);
  if (a.answer.size() > static_cast<std::size_t>(KQT_MAX_ANSWER)) {
    throw std::invalid_argument("answer longer than " + std::to_string(KQT_MAX_ANSWER) + " bytes");
  }
  a.origin = where;
  // The rule is stored only after both sides have parsed, so a bad line adds nothing.
  state.answers.push_back(std::move(a));
}

// `fault BYTES = ACTION [skip N] [times N]`.
void apply_fault_rule(ControllerState& state, std::string_view match, std::string_view action,
                      const std::string& where) {
  // The action creates the rule and parse_fault_match then fills in its pattern, so when both
  // halves are wrong the action's error is the one reported.
  FaultRule rule = parse_fault_action(words(action));
  parse_fault_match(match, rule);
  rule.origin = where;
  state.faults.push_back(std::move(rule));
}

// The controller's own settings (its device nodes, and clearing the rules); false when `key` is not
// one.
bool apply_controller_setting(ControllerState& state, const std::string& key,
                              std::string_view value) {
  if (key == "device_nodes") {
    // The names are checked in a local list first, so an unknown node leaves the current list
    // unchanged.
    auto nodes = words(value);
    for (const auto& n : nodes) {
      if (n != "/dev/ipmi0" && n != "/dev/ipmi/0" && n != "/dev/ipmidev/0") {
        throw std::invalid_argument("unknown device node '" + n +
                                    "' (/dev/ipmi0, /dev/ipmi/0, /dev/ipmidev/0)");
      }
    }
    state.device_nodes = std::move(nodes);  // empty: no device node at all
  } else if (key == "clear_faults") {
    // The value is ignored, but the line still needs its '='. Only rules added so far go; later
    // lines can add new ones.
    state.faults.clear();
  } else if (key == "clear_answers") {
    state.answers.clear();
  } else {
    return false;
  }
  return true;
}

// A setting of one of the models, each asked in turn; false when none knows `key`.
bool apply_model_setting(ControllerState& state, const std::string& key, std::string_view value,
                         const std::string& origin, const std::string& where) {
  // The first model that knows the key ends the chain, so the order decides if two ever share one.
  // parse_text runs before the SMBIOS model is asked, which means a NUL byte is rejected for any
  // key the identity model doesn't take, even one meant for a later model.
  return apply_identity_setting(state.identity, key, value) ||
         apply_smbios_setting(state.smbios, key, parse_text(value), origin) ||
         apply_pm_setting(state.pm_data, key, parse_text(value)) ||
         apply_storage_setting(state.storage, key, value, where) ||
         apply_staging_setting(state.staging, key, value) ||
         apply_state_flag_setting(state.state_flag, key, value) ||
         apply_usbnic_setting(state.usbnic, key, std::string(value));
}

}  // namespace

void apply_scenario_line(ControllerState& state, std::string_view raw, const std::string& origin,
                         int line_number) {
  const std::string where = origin + ":" + std::to_string(line_number);
  // The comment goes first, so that the blanks in front of it are trimmed as well.
  std::string_view line = trim(strip_comment(raw));
  if (line.empty()) {
    return;
  }
  try {
    // Only the first '=' separates, so "name = a=b" has the value "a=b".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      throw std::invalid_argument(
          "expected 'key = value', 'answer BYTES = BYTES' or 'fault BYTES = ACTION'");
    }
    const std::string_view left = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    const auto left_words = words(left);
    if (left_words.empty()) {
      throw std::invalid_argument("missing key before '='");
    }
    const std::string& key = left_words[0];
    // left is trimmed and so begins with the key; cutting off its length leaves the arguments.
    // "fault 06 01 = drop" gives the key "fault" and the rest "06 01".
    const std::string_view rest = trim(left.substr(key.size()));
    if (key == "answer") {
      apply_answer_rule(state, rest, value, where);
    } else if (key == "fault") {
      apply_fault_rule(state, rest, value, where);
    } else if (!rest.empty()) {
      throw std::invalid_argument("unexpected text after key '" + key + "'");
    } else if (!apply_controller_setting(state, key, value) &&
               !apply_model_setting(state, key, value, origin, where)) {
      throw std::invalid_argument("unknown key '" + key + "'");
    }
  } catch (const std::invalid_argument& e) {
    throw ScenarioError(where + ": " + e.what());
  } catch (const std::out_of_range& e) {
    throw ScenarioError(where + ": value out of range");
  }
}

void apply_scenario_text(ControllerState& state, std::string_view text, const std::string& origin) {
  int number = 0;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // Without a newline nl is npos, and substr then takes all that remains.
    const std::string_view line = text.substr(0, nl);
    ++number;
    apply_scenario_line(state, line, origin, number);
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would drop nothing and the
    // last line would be applied forever.
    if (nl == std::string_view::npos) {
      break;
    }
    text.remove_prefix(nl + 1);
  }
}

ControllerState load_scenario_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw ScenarioError(path + ": cannot open: " + std::strerror(errno));
  }
  ControllerState state;
  std::string line;
  int number = 0;
  // getline removes the '\n', and a '\r' left before it is trimmed with the line's blanks.
  while (std::getline(in, line)) {
    ++number;
    apply_scenario_line(state, line, path, number);
  }
  // getline stops at the end of the file and on a failed read alike; bad() tells them apart, so a
  // partly read scenario isn't returned as complete.
  if (in.bad()) {
    throw ScenarioError(path + ": read error");
  }
  return state;
}

}  // namespace kqt_emu
