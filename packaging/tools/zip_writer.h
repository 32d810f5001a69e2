// A small zip writer for build-time use: it writes the payload archive behind
// the program in the package file, and the test fixtures of the extractor.
// Members are compressed as streams through fixed buffers; the offsets it
// records count from the start of the output file, whatever precedes the
// archive there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kqt_packaging {

enum class Method : std::uint16_t { stored = 0, deflate = 8, bzip2 = 12, zstd = 93 };

// Parses "stored", "deflate", "bzip2" or "zstd".
std::optional<Method> method_from_name(std::string_view name);

struct WrittenMember {
  std::string name;
  Method method = Method::stored;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;    // from the start of the file
  std::uint64_t central_header_offset = 0;  // known after finish()
};

class ZipWriter {
 public:
  // Writes to `fd` (a regular file opened for writing), starting at the
  // file's current end. The descriptor stays owned by the caller.
  explicit ZipWriter(int fd);

  // A folder member; `name` must end with "/".
  bool add_directory(const std::string& name, std::string& error);
  // A member whose content is streamed from the file at `source_path`.
  bool add_file(const std::string& name, const std::string& source_path, Method method,
                std::string& error, std::optional<std::uint32_t> unix_mode = std::nullopt);
  // A member from bytes in memory (small files and test fixtures).
  bool add_bytes(const std::string& name, std::string_view data, Method method, std::string& error,
                 std::optional<std::uint32_t> unix_mode = std::nullopt);
  // Writes the central directory and the end record.
  bool finish(std::string& error);

  const std::vector<WrittenMember>& members() const { return members_; }
  std::uint64_t central_directory_offset() const { return cd_offset_; }

  // Content of one member, read in chunks.
  class Source {
   public:
    virtual ~Source() = default;
    // Fills up to `cap` bytes; 0 at the end, -1 on error.
    virtual long read(char* buf, std::size_t cap, std::string& error) = 0;
  };

 private:
  bool add_member(const std::string& name, Source& source, Method method, std::string& error,
                  std::optional<std::uint32_t> unix_mode);

  int fd_;
  std::uint64_t offset_ = 0;
  std::uint64_t cd_offset_ = 0;
  std::vector<WrittenMember> members_;
  std::vector<std::optional<std::uint32_t>> modes_;
};

// Writes the package file `output`: the bytes of `program` followed by a zip
// archive of every file and folder below each of `payload_dirs` (sorted by
// name; names beginning with "." are left out) and of each `extra_files`
// entry ("member=source"; missing parent folders get folder members).
bool assemble_package(const std::string& output, const std::string& program,
                      const std::vector<std::string>& payload_dirs,
                      const std::vector<std::string>& extra_files, Method method,
                      std::string& error);

}  // namespace kqt_packaging
