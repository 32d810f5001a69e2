/*
 * Takes over component records that a host delivers as a file in a drop box. The request document
 * names the record file, the file's Device elements become components in the installed list, and
 * its raw text is appended to the records file. Both XML texts are searched as strings, not
 * parsed. A delivery without a usable Device is refused before anything is changed.
 */
#include "kqt_emulator/kvl_model.hpp"

#include <fstream>
#include <iterator>

#include "kqt_emulator/installed_record.hpp"

namespace kqt_emu {
namespace {

namespace fs = std::filesystem;

// The value of attribute `name` in the start tag `tag`; empty when absent.
std::string attribute(const std::string& tag, const std::string& name) {
  // The space in front stops "version" from matching inside a longer name such as "vendorVersion".
  const std::string key = " " + name + "=\"";
  const auto at = tag.find(key);
  if (at == std::string::npos) return "";
  const auto start = at + key.size();
  const auto end = tag.find('"', start);
  return end == std::string::npos ? "" : tag.substr(start, end - start);
}

// Each Device element of the record file with its first Application's version.
std::vector<InstalledComponent> device_records(const std::string& text) {
  std::vector<InstalledComponent> records;
  for (std::size_t at = 0; (at = text.find("<Device", at)) != std::string::npos;) {
    const auto tag_end = text.find('>', at);
    const auto end = text.find("</Device>", at);
    // An unfinished element ends the scan, but the records found before it are kept.
    if (tag_end == std::string::npos || end == std::string::npos) break;
    const std::string tag = text.substr(at, tag_end - at);
    // The body ends at this element's closing tag, so a Device without an Application gets an
    // empty version rather than the next Device's.
    const std::string body = text.substr(tag_end, end - tag_end);
    const auto application = body.find("<Application");
    const std::string version =
        application == std::string::npos
            ? ""
            : attribute(body.substr(application, body.find('>', application) - application),
                        "version");
    // An element without a componentID is skipped, since record_installed() matches entries by
    // that identifier.
    if (!attribute(tag, "componentID").empty())
      records.push_back({attribute(tag, "componentID"), version, attribute(tag, "display")});
    // Resuming at the closing tag is enough: "</Device>" does not contain "<Device".
    at = end;
  }
  return records;
}

std::string source_of(const std::string& document) {
  const auto start = document.find("<Source>");
  const auto end = document.find("</Source>");
  if (start == std::string::npos || end == std::string::npos || end < start) return "input.xml";
  // 8 is the length of "<Source>". For "<Source>a.xml</Source>" the end tag lies at 13, which
  // gives 13 - 0 - 8 = 5 characters, "a.xml".
  return document.substr(start + 8, end - start - 8);
}

}  // namespace

bool write_kvl_records(std::vector<InstalledComponent>& installed, const fs::path& snapshot,
                       const std::string& document, const fs::path& records_file,
                       std::vector<std::string>& events) {
  const std::string source = source_of(document);
  // The record file lies at the drop box's root.
  std::ifstream in(snapshot / fs::path(source).filename(), std::ios::binary);
  // A file that cannot be opened counts as empty text, so it takes the same refusal path as a file
  // without records.
  const std::string text = in ? std::string(std::istreambuf_iterator<char>(in), {}) : "";
  const std::vector<InstalledComponent> records = device_records(text);
  if (records.empty()) {
    events.push_back("kvl records refused: no Device in " + source);
    return false;
  }
  // Later records win: if the file lists an identifier twice, the second version overwrites the
  // first.
  for (const InstalledComponent& r : records) {
    record_installed(installed, r);
    events.push_back("kvl record " + r.component_id + " " + r.version);
  }
  std::ofstream(records_file, std::ios::app | std::ios::binary) << text << "\n";
  return true;
}

}  // namespace kqt_emu
