/*
 * Reads key=value settings from a host file and fills what it leaves unset from the packaged file.
 * Load passes each file through LoadFile, which checks ownership and mode before Parse sees the
 * text. The path kept by UseFile is shared state without a lock; Load does not consult it but
 * takes its path as an argument.
 */
#include "KQTRedfishSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <sstream>

#include "CStringUtils.h"
#include "KQTRedfishAPI.h"
#include "KQTRedfishLog.h"

namespace KQTRedfishSettings {
namespace {

// Turns 16 hex digits into 8 bytes, a pair at a time: "0a" becomes 10. On false, tag may already
// be partly written, so hasAppTag has to be checked first.
bool parseTag(const std::string& hex, std::array<uint8_t, 8>& tag) {
  if (hex.size() != 16) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::string pair = hex.substr(i * 2, 2);
    // stoul alone would accept a pair such as "+5" and throw on "zz".
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) ||
        !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return false;
    tag[i] = static_cast<uint8_t>(std::stoul(pair, nullptr, 16));
  }
  return true;
}

}  // namespace

namespace {
// A function-local static is built on first use, so it is ready even during static initialisation.
std::string& fileSlot() {
  static std::string path = SETTINGS_FILE;
  return path;
}
}  // namespace

void UseFile(const std::string& path) { fileSlot() = path; }

const std::string& CurrentFile() { return fileSlot(); }

Settings Parse(const std::string& text) {
  Settings settings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = CStringUtils::trim_string(line);
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' separates, so a value may contain more. Unknown keys are ignored, and a
    // repeated key overrides the earlier one.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = CStringUtils::trim_string(line.substr(0, eq));
    const std::string value = CStringUtils::trim_string(line.substr(eq + 1));
    if (key == "ca_file")
      settings.caFile = value;
    else if (key == "ca_path")
      settings.caPath = value;
    else if (key == "usbnic_usb_id")
      settings.usbDeviceId = value;
    else if (key == "oauth_app_tag")
      settings.hasAppTag = parseTag(value, settings.appTag);
  }
  return settings;
}

namespace {

std::optional<Settings> LoadFile(const std::string& path) {
  // O_NOFOLLOW makes open fail if the last path component is a symbolic link.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  // fstat examines the opened descriptor, so the file checked is the file read.
  struct stat st {};
  // The file names what TLS trusts: only root may have written it.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    LOG("Settings file %s ignored: not a root-owned file writable only by root", path.c_str());
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536)
    text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return Parse(text);
}

// A value the host's file leaves unset comes from the package's own file.
void FillFrom(Settings& settings, const Settings& defaults) {
  if (settings.caFile.empty()) settings.caFile = defaults.caFile;
  if (settings.caPath.empty()) settings.caPath = defaults.caPath;
  if (settings.usbDeviceId.empty()) settings.usbDeviceId = defaults.usbDeviceId;
  // Flag and tag move together, so a tag is never taken without its flag.
  if (!settings.hasAppTag) {
    settings.hasAppTag = defaults.hasAppTag;
    settings.appTag = defaults.appTag;
  }
}

}  // namespace

Settings Load(const std::string& path) {
  Settings settings = LoadFile(path).value_or(Settings{});
  if (const auto packaged = LoadFile(PACKAGE_SETTINGS_FILE)) FillFrom(settings, *packaged);
  return settings;
}

}  // namespace KQTRedfishSettings
