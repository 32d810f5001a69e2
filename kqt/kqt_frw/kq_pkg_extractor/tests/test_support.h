// Fixtures shared by the extractor tests: temporary folders, package files
// written with the packaging zip writer, and byte patches of written archives.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/test_kit.h"
#include "zip_writer.h"

namespace tarnwick::testing {

namespace fs = std::filesystem;

// The test kit's temporary folder, seen through filesystem paths.
class TempDir {
 public:
  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  TempFolder folder_{"kqextract"};
  fs::path path_{folder_.path()};
};

inline void write_file(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// Deterministic content that is neither trivially compressible nor random.
inline std::string make_content(std::size_t size, std::uint32_t seed = 1) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>((i % 7 == 0) ? (x >> 24) : ('a' + (i / 13) % 26));
  }
  return out;
}

struct MemberSpec {
  MemberSpec(std::string n, std::string d, kqt_packaging::Method m = kqt_packaging::Method::deflate,
             std::optional<std::uint32_t> md = std::nullopt)
      : name(std::move(n)), data(std::move(d)), method(m), mode(md) {}

  std::string name;
  std::string data;
  kqt_packaging::Method method;
  std::optional<std::uint32_t> mode;
  bool directory = false;
};

inline MemberSpec dir_member(const std::string& name) {
  MemberSpec m(name, "");
  m.directory = true;
  return m;
}

// Writes `prefix` (the program's bytes) followed by the archive; returns the
// members as written (with their offsets from the file start).
inline std::vector<kqt_packaging::WrittenMember> write_package(
    const fs::path& path, const std::vector<MemberSpec>& members, const std::string& prefix = "") {
  write_file(path, prefix);
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  kqt_packaging::ZipWriter writer(fd);
  std::string error;
  for (const auto& m : members) {
    bool ok = m.directory ? writer.add_directory(m.name, error)
                          : writer.add_bytes(m.name, m.data, m.method, error, m.mode);
    EXPECT_TRUE(ok) << error;
  }
  EXPECT_TRUE(writer.finish(error)) << error;
  ::close(fd);
  return writer.members();
}

inline void patch_bytes(const fs::path& path, std::uint64_t offset, const std::string& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

inline std::string le16(std::uint16_t v) { return le32(v).substr(0, 2); }

// Field offsets inside the local and central headers.
inline constexpr std::uint64_t kLocalCrc = 14, kLocalCompSize = 18, kLocalSize = 22,
                               kLocalMethod = 8, kLocalFlags = 6;
inline constexpr std::uint64_t kCentralCrc = 16, kCentralCompSize = 20, kCentralSize = 24,
                               kCentralMethod = 10, kCentralFlags = 8;

// Opens a file read-only for the test's lifetime.
class OpenFile {
 public:
  explicit OpenFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace tarnwick::testing
