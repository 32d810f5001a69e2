#include "SafeOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

enum class Write { Append, Empty, Over };

// kq_open_log's rules for `name` relative to the folder `folder` (AT_FDCWD: the
// current folder, or an absolute path).
int openFileAt(int folder, const char* name, Write write) {
  const bool append = write == Write::Append;
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; it
  // is cleared again for the regular file that is the only thing kept.
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : 0);
  const int fd = ::openat(folder, name, flags, 0644);
  if (fd < 0) return -1;
  // A hard link planted under the name would redirect the write as a symbolic
  // one would: a log of our own has exactly one name.
  struct stat info {};
  int refusal = 0;
  if (::fstat(fd, &info) != 0) {
    refusal = errno;
  } else if (!S_ISREG(info.st_mode)) {
    refusal = EINVAL;
  } else if (info.st_nlink > 1) {
    refusal = EMLINK;
  }
  if (refusal != 0) {
    ::close(fd);
    errno = refusal;
    return -1;
  }
  // Truncate only once the file is known to be a regular one.
  if ((write == Write::Empty && ::ftruncate(fd, 0) != 0) ||
      ::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

int openLogAt(int folder, const char* name, bool append) {
  return openFileAt(folder, name, append ? Write::Append : Write::Empty);
}

FILE* streamOf(int fd, bool append) {
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, append ? "a" : "w");
  if (stream == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}

// The folder part and the name part of a path; the folder of a bare name is ".".
void splitPath(const std::string& path, std::string& folder, std::string& name) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// A handle of the folder that holds `path` when it is the process's own; -1
// with errno set otherwise (EPERM for a folder of someone else's).
int openOwnFolder(const std::string& path, std::string& name) {
  std::string folder;
  splitPath(path, folder, name);
  const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !kq_is_own_folder(info, ::geteuid(), ::getegid())) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// Opens the folder `name` in `parent` without following a link, creating it first when
// `create_mode` allows; -1 with errno (ELOOP for a link) otherwise.
int openFolderAt(int parent, const std::string& name, mode_t create_mode) {
  if (create_mode != 0 && ::mkdirat(parent, name.c_str(), create_mode) != 0 && errno != EEXIST) {
    return -1;
  }
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int saved = errno;
  // O_DIRECTORY may answer ENOTDIR for a link: the link is the real reason.
  struct stat info {};
  errno = ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)
              ? ELOOP
              : saved;
  return -1;
}

// `fd` when it is a folder of the process's own, or root's with the same write rules (root
// makes the folders an unprivileged run finds on its way); otherwise it is closed and -1
// returned (EPERM).
int keepIfOwn(int fd) {
  struct stat info {};
  const auto trusted = [](struct stat owned) {
    if (owned.st_uid == 0) owned.st_uid = ::geteuid();
    return kq_is_own_folder(owned, ::geteuid(), ::getegid());
  };
  if (fd >= 0 && (::fstat(fd, &info) != 0 || !trusted(info))) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

// Holds kOwnLogRoomBytes from the start of the log `fd` in `folder` (see kq_open_own_log). Only
// beside the debug marker: a log opened in a start folder would keep the room on the host for
// good. Only when the file system has the missing part free, so that a reservation that cannot
// be had takes nothing from a file system that is already short.
void holdLogRoom(int folder, int fd) {
  struct stat marker {};
  if (::fstatat(folder, kDebugMarkerName, &marker, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(marker.st_mode)) {
    return;
  }
  struct stat info {};
  struct statvfs space {};
  if (::fstat(fd, &info) != 0 || ::fstatvfs(fd, &space) != 0) return;
  const off_t held = static_cast<off_t>(info.st_blocks) * 512;
  if (held >= kOwnLogRoomBytes) return;
  const unsigned long long available =
      static_cast<unsigned long long>(space.f_bavail) * space.f_frsize;
  if (available < static_cast<unsigned long long>(kOwnLogRoomBytes - held)) return;
  (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, kOwnLogRoomBytes);
}

}  // namespace

bool kq_is_own_folder(const struct stat& info, uid_t user, gid_t group) {
  if (!S_ISDIR(info.st_mode) || info.st_uid != user) return false;
  if ((info.st_mode & S_IWOTH) != 0) return false;
  return (info.st_mode & S_IWGRP) == 0 || info.st_gid == group;
}

int kq_open_own_folder_chain(const std::string& root, const std::string& chain,
                             mode_t create_mode) {
  int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (chain.empty()) return keepIfOwn(folder);
  std::string::size_type start = 0;
  while (folder >= 0 && start < chain.size()) {
    std::string::size_type end = chain.find('/', start);
    if (end == std::string::npos) end = chain.size();
    const std::string name = chain.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    const int next = name == ".." ? (errno = EINVAL, -1) : openFolderAt(folder, name, create_mode);
    const int saved = errno;
    ::close(folder);
    errno = saved;
    folder = keepIfOwn(next);
  }
  return folder;
}

int kq_open_log_at(int folder, const std::string& name, bool append) {
  return openLogAt(folder, name.c_str(), append);
}

std::string kq_refusal_text(int error) {
  switch (error) {
    case ELOOP:
      return "is a symbolic link";
    case ENOTDIR:
      return "is not a folder";
    case EPERM:
      return "can be changed by another user";
    default:
      return std::strerror(error);
  }
}

int kq_open_log(const std::string& path, bool append) {
  return openLogAt(AT_FDCWD, path.c_str(), append);
}

FILE* kq_fopen_log(const std::string& path, bool append) {
  return streamOf(kq_open_log(path, append), append);
}

FILE* kq_fopen_over(const std::string& path) {
  return streamOf(openFileAt(AT_FDCWD, path.c_str(), Write::Over), false);
}

bool kq_in_own_folder(const std::string& path) {
  std::string name;
  const int folder = openOwnFolder(path, name);
  if (folder < 0) return false;
  ::close(folder);
  return true;
}

int kq_open_own_log(const std::string& path, bool append) {
  std::string name;
  const int folder = openOwnFolder(path, name);
  if (folder < 0) return -1;
  const int fd = openLogAt(folder, name.c_str(), append);
  const int saved = errno;
  if (fd >= 0) holdLogRoom(folder, fd);
  ::close(folder);
  errno = saved;
  return fd;
}

FILE* kq_fopen_own_log(const std::string& path, bool append) {
  return streamOf(kq_open_own_log(path, append), append);
}
