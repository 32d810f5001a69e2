#include "DocumentReserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool noRoom(int error) { return error == ENOSPC || error == EDQUOT; }

// A link, or a second name of another file, under the document's name: only the name goes, so
// that the document starts afresh without the link's target or the other file being touched.
void dropForeignName(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink > 1)) ::unlink(path.c_str());
}

}  // namespace

bool kq_reserve_document(const std::string& path, std::size_t bytes, std::string& error) {
  dropForeignName(path);
  // Never blocks on a FIFO; a link that appeared meanwhile is not followed.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) {
    if (!noRoom(errno)) return true;  // a file that cannot be made here is the writer's to report
    error = std::strerror(errno);
    return false;
  }
  // Only a file of its own is emptied and held; a device or another kind of file is never
  // touched here, and the writer refuses it.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    ::close(fd);
    return true;
  }
  // What an earlier run wrote goes: every run starts from no document.
  bool held = ::ftruncate(fd, 0) == 0;
  if (!held) {
    error = std::strerror(errno);
  } else if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0 &&
             noRoom(errno)) {
    error = std::strerror(errno);
    held = false;
  }
  ::close(fd);
  // Without its room the run writes no document, and leaves none under the name.
  if (!held) ::unlink(path.c_str());
  return held;
}

void kq_drop_reserved_document(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
    ::unlink(path.c_str());
  }
}
