// File-system helpers shared by the front end's modules.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Owns one POSIX file descriptor; closes it when it goes out of scope.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Owns one open directory stream; closes it when it goes out of scope.
class UniqueDir {
 public:
  explicit UniqueDir(const std::string& path) : dir_(::opendir(path.c_str())) {}
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  bool valid() const { return dir_ != nullptr; }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// An open file or the operating system's error number (errno) why it is not.
struct OpenFileResult {
  UniqueFd file;
  int error = 0;
  bool ok() const { return file.valid(); }
};

// The outcome of one of the project's own helpers: the operating system's error number (0 on
// success) and a message for the logs.
struct Status {
  int error = 0;
  std::string message;
  bool ok() const { return error == 0; }
};

// The status for an error number, its message the system's text for it.
Status error_status(int errnum);

// A whole file's bytes, or the status why they could not be read.
struct FileContent {
  std::string content;  // empty on failure
  Status status;
  bool ok() const { return status.ok(); }
};

// Folder permission levels of ensure_directory.
inline constexpr std::uint8_t kDirLevelPrivate = 0;  // 0700: the working folder
inline constexpr std::uint8_t kDirLevelExtract = 1;  // 01755: the --extract target
inline constexpr std::uint8_t kDirLevelLogs = 2;     // 0755: the log directories

// Reads the file's remaining content (from its current position) as UTF-16 text and returns it
// as UTF-8. The first two bytes are the byte-order mark: FE FF selects big-endian, anything else
// little-endian; they never become text. An odd last byte is dropped, and a code unit that is an
// unpaired surrogate becomes U+FFFD. Returns an empty text when fewer than two bytes can be read.
std::string read_text_file(int fd);

// The decoding rules of read_text_file applied to bytes already in memory.
std::string decode_utf16_with_bom(std::string_view bytes);

// True when a real folder exists at the path afterwards. Refuses a regular file and a symbolic
// link to a folder with a message on standard output; a trailing "/" changes neither test. New
// folders (parents included) get the permission bits of the level, reduced by the file-creation
// mask.
bool ensure_directory(const std::string& path, std::uint8_t level);

// Opens `folder` as the base of the run's own files (its logs, lock and working folder): from
// `root`, a folder of the host taken as it is, every further folder of the path is opened without
// following a symbolic link, created with `create_mode` when missing (0: never), and must be the
// process's own (owned by it, writable by no other user). A folder that does not lie below
// `root` is checked by itself, below its parent. The error is ELOOP for a link, ENOTDIR for a
// name that is no folder, EPERM for a folder another user can change; folder_refusal says which.
OpenFileResult open_own_folder(const std::string& folder, const std::string& root,
                               mode_t create_mode);

// A message's account of why open_own_folder refused `folder`: "a folder of F is a symbolic
// link", "... can be changed by another user", or F and the system's text for another error.
std::string folder_refusal(const std::string& folder, int error);

// The console's warning for a folder of the run's own that open_own_folder refused:
// "Security risk; directory is a symbolic link: F" when F itself is the link,
// "Security risk; " + folder_refusal for a link, a non-folder or another user's folder on its
// way, and folder_refusal alone for an error of the system (no security risk).
std::string own_folder_warning(const std::string& folder, int error);

// Appends the paths of all non-folder entries below the folder, depth first. Returns 0 when every
// entry could be read, -1 otherwise (also when the folder itself cannot be listed).
int list_files_recursive(const std::string& folder, std::vector<std::string>& list);

// True when the folder can be listed and holds no entry at all.
bool is_directory_empty(const std::string& path);

// True when the path itself (trailing "/" ignored) is a symbolic link.
bool is_symbolic_link(const std::string& path);

// True when the path itself (trailing "/" ignored, no link followed) is a folder.
bool is_real_directory(const std::string& path);

// True when the status of the path can be read, following symbolic links.
bool path_exists(const std::string& path);

// path_exists of the folder joined with the name (join_path rules).
bool file_exists_in(const std::string& folder, const std::string& name);

// Writes all of `data`, resuming after short and interrupted writes. False with errno set when a
// write fails.
bool write_fully(int fd, std::string_view data);

// Reads the file's bytes from its current position to its end onto `out`, resuming after
// interrupted reads. Returns 0, or the error number of a failed read (`out` keeps what was read).
int read_to_end(int fd, std::string& out);

// The whole file read as bytes, without any decoding.
FileContent read_whole_file(const std::string& path);

// Opens the file read-only (close-on-exec).
OpenFileResult open_file_for_reading(const std::string& path);

// Reads the whole file; 0, or the errno of the failure (EILSEQ when it is not UTF-8).
int read_utf8_file(const std::string& path, std::string& text);

// Creates or truncates the file (0644, writable by its owner only) and writes the text: 0 when
// written, -1 when the file could not be created, 1 when the write failed. `error`, when given,
// receives the errno of the failure.
int write_whole_file(const std::string& path, const std::string& text, int* error = nullptr);

// The operating system's text for an error number.
std::string error_text(int errnum);

// The name of user `uid`; empty when the user database does not know it.
std::string user_name(uid_t uid);

}  // namespace tarnwick
