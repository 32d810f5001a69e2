/*
 * Keeps the list of installed components up to date after an update.
 * record_installed_from_staged() reads the staged package's package.xml, takes its version and the
 * component identifiers it supports, and passes each to record_installed(), which updates or
 * appends an entry. The XML is searched as plain text, not parsed, so the code depends on how
 * attributes are written.
 */
#include "kqt_emulator/installed_record.hpp"

#include <fstream>
#include <iterator>

namespace kqt_emu {

namespace {

// package.xml is UTF-16LE with a byte-order mark; its markup is ASCII, so
// every second byte is enough to find attributes.
std::string narrow_text(const std::string& bytes) {
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
      static_cast<unsigned char>(bytes[1]) != 0xFE) {
    return bytes;
  }
  std::string text;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    // A code unit with a non-zero high byte becomes '?', so each unit still gives one character:
    // 41 00 turns into "A", 16 04 into "?".
    text += bytes[i + 1] == 0 ? bytes[i] : '?';
  }
  return text;
}

// Values of the attribute `name` in document order, from `from` on.
std::vector<std::string> attribute_values(const std::string& text, const std::string& name,
                                          std::size_t from = 0) {
  std::vector<std::string> values;
  // The leading space keeps the name from matching the tail of a longer attribute name. Only
  // double-quoted values with no space around the equals sign are found.
  const std::string key = " " + name + "=\"";
  for (std::size_t p = text.find(key, from); p != std::string::npos; p = text.find(key, p + 1)) {
    const std::size_t start = p + key.size();
    const std::size_t end = text.find('"', start);
    if (end == std::string::npos) break;
    values.push_back(text.substr(start, end - start));
  }
  return values;
}

}  // namespace

void record_installed_from_staged(std::vector<InstalledComponent>& installed,
                                  const std::filesystem::path& staged_dir,
                                  std::vector<std::string>& events) {
  std::ifstream in(staged_dir / "payload" / "package.xml", std::ios::binary);
  if (!in) return;
  const std::string text = narrow_text(std::string(std::istreambuf_iterator<char>(in), {}));
  const std::vector<std::string> versions = attribute_values(text, "vendorVersion");
  // Without a version or a device list nothing is recorded and no event is logged.
  const std::size_t devices = text.find("<SupportedDevices");
  if (versions.empty() || devices == std::string::npos) return;
  // Cutting the text after the list leaves earlier offsets unchanged, so devices still points to
  // the list's start; identifiers outside it are not picked up.
  for (const std::string& id :
       attribute_values(text.substr(0, text.find("</SupportedDevices>")), "componentID", devices)) {
    // The empty name makes record_installed() keep a name it already has.
    record_installed(installed, {id, versions.front(), ""});
    events.push_back("installed " + id + " " + versions.front());
  }
}

// Every entry with this identifier gets the new version, duplicates included; a new one is
// appended only when none matched.
void record_installed(std::vector<InstalledComponent>& installed,
                      const InstalledComponent& component) {
  bool found = false;
  for (auto& c : installed) {
    if (c.component_id != component.component_id) continue;
    c.version = component.version;
    if (!component.name.empty()) c.name = component.name;
    found = true;
  }
  if (!found) installed.push_back(component);
}

}  // namespace kqt_emu
