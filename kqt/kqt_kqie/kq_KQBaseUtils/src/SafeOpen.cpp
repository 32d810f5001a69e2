#include "SafeOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// kq_open_log's rules for `name` relative to the folder `folder` (AT_FDCWD: the
// current folder, or an absolute path).
int openLogAt(int folder, const char* name, bool append) {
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
  if ((!append && ::ftruncate(fd, 0) != 0) || ::fcntl(fd, F_SETFL, append ? O_APPEND : 0) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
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

}  // namespace

bool kq_is_own_folder(const struct stat& info, uid_t user, gid_t group) {
  if (!S_ISDIR(info.st_mode) || info.st_uid != user) return false;
  if ((info.st_mode & S_IWOTH) != 0) return false;
  return (info.st_mode & S_IWGRP) == 0 || info.st_gid == group;
}

int kq_open_log(const std::string& path, bool append) {
  return openLogAt(AT_FDCWD, path.c_str(), append);
}

FILE* kq_fopen_log(const std::string& path, bool append) {
  return streamOf(kq_open_log(path, append), append);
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
  ::close(folder);
  errno = saved;
  return fd;
}

FILE* kq_fopen_own_log(const std::string& path, bool append) {
  return streamOf(kq_open_own_log(path, append), append);
}
