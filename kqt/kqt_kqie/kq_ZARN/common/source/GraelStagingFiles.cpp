/*
 * Copies, writes, reads, syncs and removes staged files through POSIX calls, reporting I/O
 * failures by returning false. The writers share one path: createTarget opens and empties the
 * target, writeAll puts out every byte, and finish syncs and closes, so true means that both the
 * sync and the close succeeded. The two copiers stream through a kChunk buffer and start writeback
 * after each chunk. A failed call can leave a partial target behind, and the directory entry of a
 * new file needs a separate syncFolder call.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "GraelStaging.h"
#include "MD5.h"
#include "md5wrapper.h"

namespace grael_files {
namespace {

// Large enough to keep system calls few, small enough that memory does not
// grow with the payload.
constexpr size_t kChunk = 1 << 20;

// Owns one descriptor, so that every early return closes it. Copying is deleted because two owners
// would close the same number twice, and the second close could hit a descriptor opened in
// between.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool close() {
    // Forgets the descriptor before closing it, so that the destructor does not close the number
    // again, even when this close reports an error.
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    // write may take fewer bytes than asked: if 30 of 100 are accepted, the loop goes on with the
    // remaining 70.
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Retries only interrupted reads. The result may be shorter than length, and 0 means end of file,
// so callers loop.
ssize_t readSome(int fd, char* data, size_t length) {
  for (;;) {
    const ssize_t n = ::read(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int createTarget(const std::string& path) {
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link, so the write
  // is not redirected to the link's target.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
}

// Starts writing the bytes just written to the disk without waiting, so that
// the sync at the end of the file waits only for its last stretch.
void startWriteback(int fd, uint64_t offset, size_t length) {
  ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

// The sync must come first because it needs the open descriptor. If it fails, close is skipped
// here and the destructor of Fd does it.
bool finish(Fd& out) { return ::fsync(out.get()) == 0 && out.close(); }

}  // namespace

// "a/b/c" gives "b/c"; a path without a slash comes back whole.
std::string afterFirstSeparator(const std::string& path) {
  const size_t slash = path.find('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a/b/c" gives "a", while a leading slash gives an empty string.
std::string firstComponent(const std::string& path) {
  const size_t slash = path.find('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

bool makeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  struct stat st {};
  // An existing folder counts as success. errno is tested first, before stat can overwrite it.
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the components of relative one by one below base, which must already exist. Empty parts,
// as in "a//b", are skipped; folders made before a failure stay.
bool makeFolders(const std::string& base, const std::string& relative) {
  std::string path = base;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    const std::string part = relative.substr(start, slash - start);
    if (!part.empty()) {
      if (part == "..") return false;  // never leave the drop box
      if (!path.empty() && path.back() != '/') path += '/';
      path += part;
      if (part != "." && !makeFolder(path)) return false;
    }
    start = slash + 1;
  }
  return true;
}

bool copyFile(const std::string& source, const std::string& target) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  Fd out(createTarget(target));
  if (out.get() < 0) return false;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  uint64_t written = 0;
  for (;;) {
    const ssize_t n = readSome(in.get(), buffer.get(), kChunk);
    if (n < 0) return false;
    if (n == 0) break;
    if (!writeAll(out.get(), buffer.get(), static_cast<size_t>(n))) return false;
    startWriteback(out.get(), written, static_cast<size_t>(n));
    written += static_cast<uint64_t>(n);
  }
  return finish(out);
}

// Reaching the end of the source early is no error: the call still succeeds, and copied tells how
// many bytes were there. The digest covers just those bytes.
bool copyPiece(const std::string& source, uint64_t offset, uint64_t length,
               const std::string& target, uint64_t& copied, std::string& md5Hex) {
  copied = 0;
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  if (::lseek(in.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  Fd out(createTarget(target));
  if (out.get() < 0) return false;
  MD5 md5;
  MD5_CTX ctx;
  md5.MD5Init(&ctx);
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  while (copied < length) {
    // For a length of 2.5 MiB the requests are 1 MiB, 1 MiB and 0.5 MiB, so nothing past the piece
    // is read.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, length - copied));
    const ssize_t n = readSome(in.get(), buffer.get(), want);
    if (n < 0) return false;
    if (n == 0) break;
    if (!writeAll(out.get(), buffer.get(), static_cast<size_t>(n))) return false;
    startWriteback(out.get(), copied, static_cast<size_t>(n));
    md5.MD5Update(&ctx, reinterpret_cast<unsigned char*>(buffer.get()), static_cast<uint32_t>(n));
    copied += static_cast<uint64_t>(n);
  }
  unsigned char digest[16];
  md5.MD5Final(digest, &ctx);
  md5Hex = md5wrapper().convToString(digest);
  return finish(out);
}

bool writeTextFile(const std::string& path, const std::string& text) {
  Fd out(createTarget(path));
  return out.get() >= 0 && writeAll(out.get(), text.data(), text.size()) && finish(out);
}

bool syncFolder(const std::string& path) {
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return false;
  // Some file systems take no sync of a folder; only a failing disk counts.
  return ::fsync(dir.get()) == 0 || errno != EIO;
}

bool syncFile(const std::string& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  return file.get() >= 0 && ::fsync(file.get()) == 0;
}

// A file that is already gone counts as removed, so a cleanup can be repeated.
bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

bool removeFilesStartingWith(const std::string& folder, const std::string& prefix) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  // Names are collected before the first removal, so that the folder does not change while readdir
  // walks it.
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
      names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::string base = folder;
  if (!base.empty() && base.back() != '/') base += '/';
  bool removed = true;
  // removeFile stands left of && so that one failure does not stop the later removals.
  for (const auto& name : names) removed = removeFile(base + name) && removed;
  return removed;
}

// tooLarge separates a file over the limit from other failures; both return false.
bool readSmallFile(const std::string& path, uint64_t limit, std::string& text, bool& tooLarge) {
  tooLarge = false;
  text.clear();
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<uint64_t>(st.st_size) > limit) {
    tooLarge = true;
    return false;
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = readSome(in.get(), buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // Checked again while reading, since the file may grow after fstat reported its size.
    if (text.size() > limit) {
      tooLarge = true;
      return false;
    }
  }
  return true;
}

}  // namespace grael_files
