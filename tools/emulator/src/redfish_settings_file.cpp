/*
 * Keeps the settings file's key=value lines in memory and parses them again only when the file on
 * disk has changed. refresh() compares a fresh stat with the identity of the copy last read, and
 * reloads on a difference. The descriptor of that copy stays open, so its inode number cannot be
 * given to a replacement file.
 */
#include "kqt_emulator/redfish_settings_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

namespace kqt_emu {
namespace {

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

RedfishSettingLines lines_of(const std::string& text) {
  RedfishSettingLines lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first "=" splits: "a=b=c" gives "a" and "b=c". A line without one is dropped.
    const auto eq = line.find('=');
    if (eq != std::string::npos) lines.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return lines;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

RedfishSettingsFile::RedfishSettingsFile(std::string path) : path_(std::move(path)) {}

RedfishSettingsFile::~RedfishSettingsFile() {
  if (held_ >= 0) ::close(held_);
}

bool RedfishSettingsFile::same_as_read(const struct stat& now) const {
  return now.st_dev == identity_.st_dev && now.st_ino == identity_.st_ino &&
         now.st_size == identity_.st_size && same_time(now.st_mtim, identity_.st_mtim) &&
         same_time(now.st_ctim, identity_.st_ctim);
}

bool RedfishSettingsFile::refresh() {
  struct stat now {};
  const bool exists = ::stat(path_.c_str(), &now) == 0;
  // Nothing to do when the file is still the one read, or was missing before and still is; the
  // first call always goes on.
  if (read_ && (exists ? held_ >= 0 && same_as_read(now) : held_ < 0)) return false;
  read_ = true;
  if (held_ >= 0) ::close(held_);
  held_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  // What was read is what this descriptor shows, even if the file was replaced since the stat.
  if (held_ < 0 || ::fstat(held_, &identity_) != 0) {
    if (held_ >= 0) ::close(held_);
    held_ = -1;
    lines_.clear();
    return true;
  }
  lines_ = lines_of(read_all(held_));
  return true;
}

}  // namespace kqt_emu
