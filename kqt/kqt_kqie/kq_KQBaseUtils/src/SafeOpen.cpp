#include "SafeOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int kq_open_log(const std::string& path, bool append) {
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open; it
  // is cleared again for the regular file that is the only thing kept.
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (append ? O_APPEND : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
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

FILE* kq_fopen_log(const std::string& path, bool append) {
  const int fd = kq_open_log(path, append);
  if (fd < 0) return nullptr;
  FILE* stream = ::fdopen(fd, append ? "a" : "w");
  if (stream == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}
