// The Redfish server's settings file (DIR/redfish.conf), which the emulator
// replaces (writes a new file, then renames it over the old one) whenever the
// scenario or the controller's state changes. The server reads it again only
// when it was replaced or changed, not for every request.
#pragma once

#include <sys/stat.h>

#include <string>

#include "kqt_emulator/redfish_update_model.hpp"

namespace kqt_emu {

class RedfishSettingsFile {
 public:
  explicit RedfishSettingsFile(std::string path);
  ~RedfishSettingsFile();
  RedfishSettingsFile(const RedfishSettingsFile&) = delete;
  RedfishSettingsFile& operator=(const RedfishSettingsFile&) = delete;

  // Reads the file again when it is not the one read last; true when it did
  // (always on the first call). A missing file has no lines.
  bool refresh();
  // Every `key=value` line of the file read last.
  const RedfishSettingLines& lines() const { return lines_; }

 private:
  bool same_as_read(const struct stat& now) const;

  std::string path_;
  bool read_ = false;
  // The file read last stays open, so a file that replaces it never gets its
  // inode number.
  int held_ = -1;
  struct stat identity_ {};
  RedfishSettingLines lines_;
};

}  // namespace kqt_emu
