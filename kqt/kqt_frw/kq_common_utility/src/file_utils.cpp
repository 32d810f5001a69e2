/*
 * Wraps POSIX calls for descriptors, text files and folders, reporting failure through return
 * values, errno codes or empty strings. Descriptors travel inside UniqueFd, so an early return
 * closes them. UTF-16 input passes through one stateful decoder, which takes the bytes in order
 * and must be finished after the last piece. Whole-file reading is layered: a file is opened, read
 * to its end, then optionally checked as UTF-8, and each layer passes on the errno of the one
 * below. The folder functions take care to tell a real directory from a symbolic link to one.
 */
#include "kq_common_utility/file_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "SafeOpen.h"
#include "kq_common_utility/path_utils.h"

namespace tarnwick {

// Ownership moves in one step: release empties the other object before reset closes what this one
// held, so two objects do not both close the same number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

UniqueFd::~UniqueFd() { reset(); }

// Hands the descriptor to the caller, who must now close it; the destructor then finds -1 and does
// nothing.
int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// A negative number stands for nothing held. The result of close is ignored, and close may change
// errno, so code that reports an errno reads it before a UniqueFd goes out of scope.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string error_text(int errnum) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  return ::strerror_r(errnum, buf, sizeof buf);
}

namespace {

// Decodes UTF-16 bytes (without the mark) one code unit at a time; an unpaired surrogate yields
// U+FFFD so that one bad unit never loses the rest of a document.
class Utf16Decoder {
 public:
  // The byte order is fixed for the decoder's lifetime; the callers work it out from the mark and
  // feed only what follows it.
  explicit Utf16Decoder(bool big_endian) : big_endian_(big_endian) {}

  // Input may be cut anywhere, even inside a code unit or between the halves of a surrogate pair:
  // first_ and pending_high_ carry the unfinished part over to the next call.
  void feed(std::string_view bytes, std::string& out) {
    for (const char ch : bytes) {
      if (!have_byte_) {
        first_ = static_cast<unsigned char>(ch);
        have_byte_ = true;
        continue;
      }
      have_byte_ = false;
      const unsigned char second = static_cast<unsigned char>(ch);
      // The bytes 20 AC give 0x20AC in big-endian order, and AC 20 give the same unit in
      // little-endian order.
      const char16_t unit = big_endian_ ? static_cast<char16_t>(first_ << 8 | second)
                                        : static_cast<char16_t>(second << 8 | first_);
      unit_(unit, out);
    }
  }

  // The odd byte left over, if any, is dropped.
  void finish(std::string& out) {
    // A high surrogate still waiting at the end has lost its partner, so it is written as U+FFFD.
    // Clearing both pending parts leaves the decoder ready for fresh input.
    if (pending_high_) append_utf8(out, 0xFFFD);
    pending_high_ = 0;
    have_byte_ = false;
  }

 private:
  void unit_(char16_t unit, std::string& out) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Two high surrogates in a row: the earlier one is replaced, and the new one waits in its
      // place because it may still find its partner.
      if (pending_high_) append_utf8(out, 0xFFFD);
      pending_high_ = unit;
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (pending_high_) {
        // Each half carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
        // written as one four-byte sequence.
        append_utf8(out, 0x10000 + ((static_cast<char32_t>(pending_high_) - 0xD800) << 10) +
                             (static_cast<char32_t>(unit) - 0xDC00));
        pending_high_ = 0;
      } else {
        append_utf8(out, 0xFFFD);
      }
      return;
    }
    // An ordinary unit after a waiting high surrogate: the replacement goes out first, so the
    // output keeps the order of the input.
    if (pending_high_) {
      append_utf8(out, 0xFFFD);
      pending_high_ = 0;
    }
    append_utf8(out, unit);
  }

  bool big_endian_;
  bool have_byte_ = false;
  unsigned char first_ = 0;
  char16_t pending_high_ = 0;
};

// Repeats short reads until want bytes have come. True with got below want means the file ended
// early; false means a read error, with its errno left for the caller.
bool read_full(int fd, unsigned char* buf, std::size_t want, std::size_t& got) {
  got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, buf + got, want - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Reads from the current position of fd, which stays open and owned by the caller. A read error
// discards the text decoded so far, so an empty result can mean a failure, a file shorter than the
// mark, or a file without text.
std::string read_text_file(int fd) {
  unsigned char mark[2];
  std::size_t got = 0;
  if (!read_full(fd, mark, 2, got) || got < 2) return {};
  // FE FF selects big-endian; every other pair is taken as little-endian. The two bytes are
  // consumed in either case and do not reach the text.
  Utf16Decoder decoder(mark[0] == 0xFE && mark[1] == 0xFF);
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) break;
    decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), out);
  }
  decoder.finish(out);
  return out;
}

// The in-memory counterpart of read_text_file, with the same treatment of the first two bytes.
std::string decode_utf16_with_bom(std::string_view bytes) {
  if (bytes.size() < 2) return {};
  Utf16Decoder decoder(static_cast<unsigned char>(bytes[0]) == 0xFE &&
                       static_cast<unsigned char>(bytes[1]) == 0xFF);
  std::string out;
  decoder.feed(bytes.substr(2), out);
  decoder.finish(out);
  return out;
}

namespace {

// What a folder of the run's that is itself a symbolic link is warned of, followed by its path.
constexpr const char* kLinkedFolderWarning = "Security risk; directory is a symbolic link: ";

// A level without a case of its own gets 0755. The process's umask still applies to the mode when
// mkdir uses it.
mode_t level_mode(std::uint8_t level) {
  switch (level) {
    case kDirLevelPrivate:
      return 0700;
    case kDirLevelExtract:
      return 01755;
    default:
      return 0755;
  }
}

// mkdir -p with the given mode for every folder it creates.
bool create_directories(const std::string& path, mode_t mode) {
  // Each turn makes the prefix that ends before the next slash. For "/a//b" the prefixes are "",
  // "/a", "/a/" and "/a//b"; the first and third name nothing new and are skipped, so mkdir runs
  // twice.
  if (path.empty()) return false;
  std::string prefix;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    prefix = path.substr(0, next);
    pos = next + 1;
    if (prefix.empty() || prefix.back() == '/') continue;
    // Linux honours the sticky bit in mkdir's mode, so level 1 needs no extra chmod.
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    // An existing entry is accepted here whatever its type, and its mode is left alone.
    if (errno != EEXIST) return false;
  }
  struct stat st {};
  // EEXIST may have come from a regular file or a dangling link, so success depends on the full
  // path now leading to a directory.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool ensure_directory(const std::string& path, std::uint8_t level) {
  // The checks run on the path without its trailing "/": with it, lstat would follow a link at
  // the last component and a regular file would read as ENOTDIR instead of a file.
  const std::string bare = without_trailing_slashes(path);
  struct stat st {};
  // stat follows links, so this branch sees the type of the target; the lstat below is what
  // reveals a link to a directory. A dangling link fails here and goes on to create_directories,
  // where mkdir meets EEXIST and the last stat refuses it.
  if (::stat(bare.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) {
      std::printf("File already exists: %s\n", path.c_str());
      std::fflush(stdout);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      struct stat lst {};
      if (::lstat(bare.c_str(), &lst) != 0) return false;
      if (S_ISLNK(lst.st_mode)) {
        std::printf("%s%s\n", kLinkedFolderWarning, path.c_str());
        std::fflush(stdout);
        return false;
      }
      return true;
    }
    // A device, socket or pipe: creating a folder there cannot succeed.
    return false;
  }
  return create_directories(bare, level_mode(level));
}

// Splits the folder into a base and the chain of names below it, which are passed separately to
// kq_open_own_folder_chain. With root "/run/job", the folder "/run/job/out/x/" gives base
// "/run/job" and chain "out/x".
OpenFileResult open_own_folder(const std::string& folder, const std::string& root,
                               mode_t create_mode) {
  const std::string path = without_trailing_slashes(folder);
  std::string base = without_trailing_slashes(root);
  std::string chain;
  // The slash test keeps the match on a component boundary: "/run/job2" starts with "/run/job" but
  // does not lie below it.
  if (!base.empty() && path.size() > base.size() && path.compare(0, base.size(), base) == 0 &&
      path[base.size()] == '/') {
    chain = path.substr(base.size() + 1);
  } else {
    // Not below the root, or equal to it: the parent becomes the base and the last name the chain.
    // "/out" gives "/" and "out", while a bare "out" gives "." and "out".
    const std::string::size_type slash = path.rfind('/');
    base = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    chain = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  OpenFileResult result;
  const int fd = kq_open_own_folder_chain(base, chain, create_mode);
  if (fd < 0) {
    result.error = errno;
  } else {
    result.file.reset(fd);
  }
  return result;
}

std::string folder_refusal(const std::string& folder, int error) {
  if (error == ELOOP || error == ENOTDIR || error == EPERM) {
    return "a folder of " + folder + " " + kq_refusal_text(error);
  }
  return folder + ": " + error_text(error);
}

std::string own_folder_warning(const std::string& folder, int error) {
  // ELOOP alone does not tell which component was refused, so the path itself is looked at again
  // before the warning calls it a link.
  if (error == ELOOP && is_symbolic_link(folder)) return std::string(kLinkedFolderWarning) + folder;
  if (error == ELOOP || error == ENOTDIR || error == EPERM) {
    return "Security risk; " + folder_refusal(folder, error);
  }
  return folder_refusal(folder, error);
}

// Stripping the slashes makes lstat look at the link itself. A path that cannot be examined also
// gives false.
bool is_symbolic_link(const std::string& path) {
  struct stat st {};
  return ::lstat(without_trailing_slashes(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link to a directory gives false here, unlike a check made with stat.
bool is_real_directory(const std::string& path) {
  struct stat st {};
  return ::lstat(without_trailing_slashes(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Keeps the bytes of the name as they are, where join_path would return an empty string for a name
// that is not UTF-8 and the entry could not be reached.
std::string join_raw(const std::string& root, const std::string& name) {
  if (!root.empty() && root.back() == '/') return root + name;
  return root + "/" + name;
}

int list_files_recursive_raw(const std::string& folder, std::vector<std::string>& list) {
  const UniqueDir dir(folder);
  if (!dir.valid()) return -1;
  int result = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) result = -1;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = join_raw(folder, name);
    struct stat st {};
    // stat follows links, so a linked folder is descended into. An entry that cannot be examined,
    // such as a dangling link, is listed as a file.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      // The result of the inner call is not used: the return value speaks for the top folder,
      // while the list keeps whatever was found.
      list_files_recursive_raw(path, list);
    } else {
      // Conversion happens only on the way into the list, so the recursion keeps working with the
      // real bytes; a listed name may therefore differ from the one on disk.
      list.push_back(to_utf8_lossy(path));
    }
  }
  return result;
}

}  // namespace

int list_files_recursive(const std::string& folder, std::vector<std::string>& list) {
  return list_files_recursive_raw(folder, list);
}

// True requires a listing read to its end without an entry; a folder that cannot be opened or read
// counts as not empty.
bool is_directory_empty(const std::string& path) {
  const UniqueDir dir(path);
  if (!dir.valid()) return false;
  bool empty = true;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) empty = false;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    empty = false;
    break;
  }
  return empty;
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// An absolute name ignores the folder, and a joined path that is not UTF-8 becomes empty, which
// stat rejects. A directory of that name also counts as existing.
bool file_exists_in(const std::string& folder, const std::string& name) {
  return path_exists(join_path(folder, name));
}

// Continues after partial writes by dropping what was accepted. On false, errno holds the reason
// and part of the data may already be written.
bool write_fully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {  // no progress: give up rather than spin
      errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Status error_status(int errnum) { return Status{errnum, error_text(errnum)}; }

// Appends to out and returns 0 or an errno. After an error, out keeps the bytes read before it,
// which is why read_whole_file clears its content.
int read_to_end(int fd, std::string& out) {
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      return 0;
    } else if (errno != EINTR) {
      return errno;
    }
  }
}

FileContent read_whole_file(const std::string& path) {
  FileContent result;
  OpenFileResult file = open_file_for_reading(path);
  if (!file.ok()) {
    result.status = error_status(file.error);
    return result;
  }
  if (const int error = read_to_end(file.file.get(), result.content); error != 0) {
    result.content.clear();
    result.status = error_status(error);
  }
  return result;
}

OpenFileResult open_file_for_reading(const std::string& path) {
  OpenFileResult result;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.error = errno;
  } else {
    result.file.reset(fd);
  }
  return result;
}

// On every failure text is left empty; EILSEQ reports content that was read but is not valid
// UTF-8.
int read_utf8_file(const std::string& path, std::string& text) {
  FileContent file = read_whole_file(path);
  text.clear();
  if (!file.ok()) return file.status.error;
  if (!is_valid_utf8(file.content)) return EILSEQ;
  text = std::move(file.content);
  return 0;
}

// Returns -1 when the file could not be opened and 1 when writing failed after the old content had
// been cut off, so the file may then be partial. On success *error is not touched.
int write_whole_file(const std::string& path, const std::string& text, int* error) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) {
    if (error != nullptr) *error = errno;
    return -1;
  }
  if (write_fully(fd.get(), text)) return 0;
  if (error != nullptr) *error = errno;
  return 1;
}

std::string user_name(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  struct passwd entry {};
  struct passwd* found = nullptr;
  // The buffer doubles while the entry does not fit. From 16384 bytes it grows to at most 1 MiB,
  // which is still tried once before the loop gives up.
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // The name points into buffer, so it is copied into the returned string before the buffer is
  // destroyed.
  return found != nullptr && found->pw_name != nullptr ? found->pw_name : std::string();
}

}  // namespace tarnwick
