// Reader for the zip archive that follows the program in the package file.
//
// The archive is read by position (pread) from an open file descriptor; the
// descriptor's own file position is never used or changed. Member offsets are
// taken as recorded, i.e. counted from the start of the file, which is how the
// package file records them. Member contents are decompressed through fixed
// buffers; no member is ever held in memory whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

// Compression methods the reader understands (zip method numbers).
enum class ZipMethod : std::uint16_t {
  stored = 0,
  deflate = 8,
  bzip2 = 12,
  zstd = 93,
};

// One central-directory record.
struct ZipEntry {
  std::string name;          // exactly as stored ("l64/" keeps its slash)
  std::uint16_t method = 0;  // raw zip method number
  std::uint16_t flags = 0;   // general-purpose bit flags
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;   // from the start of the file
  std::optional<std::uint32_t> unix_mode;  // permission bits when the member records them

  bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

// Decompressing reader of one member. Every read returns decompressed bytes;
// the read that reports the end (0) has checked the member's size and CRC-32,
// so a caller that reads to the end has verified content.
class ZipMemberReader {
 public:
  virtual ~ZipMemberReader() = default;
  // Up to `capacity` bytes into `buffer`; 0 at the verified end, -1 on error
  // (error() then says why). After an error or the end every read repeats it.
  virtual ssize_t read(void* buffer, std::size_t capacity) = 0;
  virtual const std::string& error() const = 0;
};

// Outcome of extracting the whole archive.
struct ZipExtractOutcome {
  bool ok = false;
  std::string error;  // reader's error text when !ok
};

class ZipArchive {
 public:
  // Reads the end record and the central directory of the archive in `fd`.
  // The descriptor stays owned by the caller and must outlive the archive.
  // On failure returns nullptr and sets `error`.
  static std::unique_ptr<ZipArchive> open(int fd, std::string& error);

  std::size_t size() const { return entries_.size(); }
  const ZipEntry& entry(std::size_t index) const { return entries_.at(index); }
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Index of the member with exactly this name.
  std::optional<std::size_t> find(const std::string& name) const;

  // Opens a member's content as a stream. Checks the local header first.
  // On failure returns nullptr and sets `error`.
  std::unique_ptr<ZipMemberReader> open_member(std::size_t index, std::string& error) const;

  // Sum of the members' recorded uncompressed sizes.
  std::uint64_t total_uncompressed_size() const;

  // Extracts every member, in central-directory order, below the folder open
  // as `dest_dir_fd`. Names must be safe relative paths (no NUL, no leading
  // "/", no ".." above the destination); symbolic links met below the
  // destination are never followed. The first failing member ends the run;
  // its partly written file is removed, earlier members stay. `stop_requested`, when given, is
  // asked before each member and after each block written: true ends the run the same way, with
  // the error "interrupted".
  ZipExtractOutcome extract_all(int dest_dir_fd,
                                const std::function<bool()>& stop_requested = {}) const;

 private:
  ZipArchive(int fd, std::vector<ZipEntry> entries) : fd_(fd), entries_(std::move(entries)) {}

  int fd_;
  std::vector<ZipEntry> entries_;
  std::uint64_t cd_offset_ = 0;  // member data must end before this
};

// Reads a whole member into `out`, verifying it. Meant for the small text
// members (package.xml, HVXInfo.txt, Version.txt); the read stops with an
// error once the content would exceed `limit` bytes.
bool read_zip_member(const ZipArchive& archive, std::size_t index, std::string& out,
                     std::string& error, std::size_t limit = 16u * 1024u * 1024u);

// Splits a member name into the components of a safe relative path. "." and
// empty parts are dropped, ".." removes the previous part. Returns nullopt when
// the name contains NUL, begins with "/" or climbs above its root.
std::optional<std::vector<std::string>> safe_member_path(const std::string& name);

}  // namespace tarnwick
