/*
 * Builds a package file: a program's bytes followed by a zip archive whose offsets count from the
 * start of the whole file. assemble_package collects the members in a sorted map, copies the
 * program into a temporary file, and lets ZipWriter append the members and then the central
 * directory. Each member streams from a Source through a Compressor in chunks, and its header is
 * rewritten once the sizes and CRC are known. finish must come last, since it writes the directory
 * from the members recorded so far. Fixed timestamps and sorted names keep the output the same for
 * the same input.
 */
#include "zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

namespace kqt_packaging {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// The largest value that the 32-bit size and offset fields can hold; anything above it would need
// zip64.
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
// 1980-01-01 00:00:00 in MS-DOS form: fixed so that builds are reproducible.
constexpr std::uint16_t kDosTime = 0;
// The fields are years since 1980, month and day: 0, 1 and 1 give 33. A zero month or day would
// not be a valid date.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
// Bit 11 of the general flags says that the member name is UTF-8.
constexpr std::uint16_t kUtf8NameFlag = 1 << 11;

// Zip fields are little-endian whatever the host is: 0x1234 is written as 34 12.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
// Low byte first, so the signature 0x04034b50 becomes 50 4B 03 04, the letters "PK" followed by 3
// and 4.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Repeats until all bytes are written, since pwrite may write fewer than asked or be interrupted.
// The offset is explicit and the descriptor's own position stays put, which lets add_member go
// back to rewrite a header.
bool pwrite_full(int fd, const void* data, std::size_t len, std::uint64_t offset,
                 std::string& error) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pwrite(fd, p + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::string("write failed: ") + std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The zip version a reader needs, times ten: 4.6 for bzip2, 6.3 for zstd and 2.0 for the rest,
// folders included.
std::uint16_t version_needed(Method m) {
  switch (m) {
    case Method::bzip2:
      return 46;
    case Method::zstd:
      return 63;
    default:
      return 20;
  }
}

// Compressor: consumes input chunks, produces output through a callback.
class Compressor {
 public:
  virtual ~Compressor() = default;
  // `last` marks the final chunk (may be empty). Calls sink for output.
  virtual bool feed(const char* data, std::size_t len, bool last, std::string& out,
                    std::string& error) = 0;
};

// Copies the input straight through; nothing is held back, so the final chunk needs no special
// treatment.
class StoredCompressor final : public Compressor {
 public:
  bool feed(const char* data, std::size_t len, bool, std::string& out, std::string&) override {
    out.append(data, len);
    return true;
  }
};

class DeflateCompressor final : public Compressor {
 public:
  DeflateCompressor() {
    std::memset(&zs_, 0, sizeof zs_);
    // Negative window bits make raw deflate without the zlib header and checksum. That is the form
    // zip expects, as it keeps its own CRC-32 in the headers.
    ok_ = deflateInit2(&zs_, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateCompressor() override {
    if (ok_) deflateEnd(&zs_);
  }
  bool feed(const char* data, std::size_t len, bool last, std::string& out,
            std::string& error) override {
    if (!ok_) {
      error = "deflate initialisation failed";
      return false;
    }
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs_.avail_in = static_cast<uInt>(len);
    char buf[kChunk];
    int rc;
    // A completely filled buffer may mean that more output is waiting, so the loop goes on. On the
    // final chunk it runs until Z_STREAM_END, or the stream would be cut short.
    do {
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      zs_.avail_out = sizeof buf;
      rc = deflate(&zs_, last ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR is not a failure here: it only says that no progress was possible, as when the
      // previous call had filled the buffer exactly.
      if (rc == Z_STREAM_ERROR) {
        error = "deflate failed";
        return false;
      }
      out.append(buf, sizeof buf - zs_.avail_out);
    } while (zs_.avail_out == 0 || (last && rc != Z_STREAM_END));
    return true;
  }

 private:
  z_stream zs_;
  bool ok_ = false;
};

class Bzip2Compressor final : public Compressor {
 public:
  Bzip2Compressor() {
    std::memset(&bz_, 0, sizeof bz_);
    ok_ = BZ2_bzCompressInit(&bz_, 9, 0, 0) == BZ_OK;
  }
  ~Bzip2Compressor() override {
    if (ok_) BZ2_bzCompressEnd(&bz_);
  }
  bool feed(const char* data, std::size_t len, bool last, std::string& out,
            std::string& error) override {
    if (!ok_) {
      error = "bzip2 initialisation failed";
      return false;
    }
    bz_.next_in = const_cast<char*>(data);
    bz_.avail_in = static_cast<unsigned>(len);
    char buf[kChunk];
    for (;;) {
      bz_.next_out = buf;
      bz_.avail_out = sizeof buf;
      int rc = BZ2_bzCompress(&bz_, last ? BZ_FINISH : BZ_RUN);
      // Errors are negative in bzip2, while the positive codes report normal progress.
      if (rc < 0) {
        error = "bzip2 compression failed";
        return false;
      }
      out.append(buf, sizeof buf - bz_.avail_out);
      // BZ_RUN without input would return an error, so a normal chunk stops as soon as its input
      // is used up; output still held inside comes with a later call. The final chunk goes on
      // until BZ_STREAM_END.
      if (last ? rc == BZ_STREAM_END : bz_.avail_in == 0) break;
    }
    return true;
  }

 private:
  bz_stream bz_;
  bool ok_ = false;
};

class ZstdCompressor final : public Compressor {
 public:
  ZstdCompressor() : cs_(ZSTD_createCCtx()) {
    if (cs_) ZSTD_CCtx_setParameter(cs_, ZSTD_c_compressionLevel, 3);
  }
  // ZSTD_freeCCtx accepts null, so a context that could not be created needs no check.
  ~ZstdCompressor() override { ZSTD_freeCCtx(cs_); }
  bool feed(const char* data, std::size_t len, bool last, std::string& out,
            std::string& error) override {
    if (!cs_) {
      error = "zstd initialisation failed";
      return false;
    }
    ZSTD_inBuffer in{data, len, 0};
    char buf[kChunk];
    for (;;) {
      ZSTD_outBuffer ob{buf, sizeof buf, 0};
      std::size_t rc = ZSTD_compressStream2(cs_, &ob, &in, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(rc)) {
        error = std::string("zstd compression failed: ") + ZSTD_getErrorName(rc);
        return false;
      }
      out.append(buf, ob.pos);
      // With ZSTD_e_end the result is the number of bytes still to flush, so 0 means the frame is
      // complete. Otherwise the loop ends when the input is consumed.
      if (last ? rc == 0 : in.pos == in.size) break;
    }
    return true;
  }

 private:
  ZSTD_CCtx* cs_;
};

// Stored members take the default branch, so callers can rely on getting an object.
std::unique_ptr<Compressor> make_compressor(Method m) {
  switch (m) {
    case Method::deflate:
      return std::make_unique<DeflateCompressor>();
    case Method::bzip2:
      return std::make_unique<Bzip2Compressor>();
    case Method::zstd:
      return std::make_unique<ZstdCompressor>();
    default:
      return std::make_unique<StoredCompressor>();
  }
}

// Makes 30 fixed bytes followed by the name. The length depends on the name alone, so the finished
// header fits exactly over the provisional one.
std::string local_header(const WrittenMember& m, std::uint16_t flags) {
  std::string h;
  put32(h, 0x04034b50);
  put16(h, version_needed(m.method));
  put16(h, flags);
  put16(h, static_cast<std::uint16_t>(m.method));
  put16(h, kDosTime);
  put16(h, kDosDate);
  put32(h, m.crc32);
  put32(h, static_cast<std::uint32_t>(m.compressed_size));
  put32(h, static_cast<std::uint32_t>(m.uncompressed_size));
  put16(h, static_cast<std::uint16_t>(m.name.size()));
  // Length of the extra field, which this writer leaves out.
  put16(h, 0);
  h += m.name;
  return h;
}

}  // namespace

// Names are matched exactly, case included; an unknown one gives no value, so the caller can
// report it.
std::optional<Method> method_from_name(std::string_view name) {
  if (name == "stored") return Method::stored;
  if (name == "deflate") return Method::deflate;
  if (name == "bzip2") return Method::bzip2;
  if (name == "zstd") return Method::zstd;
  return std::nullopt;
}

namespace {
// Reads from a view without copying, so the bytes must outlive the source. At the end it returns
// 0, which add_member takes as the final chunk.
class BytesSource final : public ZipWriter::Source {
 public:
  explicit BytesSource(std::string_view d) : data_(d) {}
  long read(char* buf, std::size_t cap, std::string&) override {
    std::size_t n = std::min(cap, data_.size() - pos_);
    if (n) std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return static_cast<long>(n);
  }

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
};

// Borrows the descriptor; add_file opens it and closes it again.
class FileSource final : public ZipWriter::Source {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  long read(char* buf, std::size_t cap, std::string& error) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf, cap);
      // An interrupted read is tried again and is not reported as an error.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = std::string("read failed: ") + std::strerror(errno);
      return n;
    }
  }

 private:
  int fd_;
};
}  // namespace

// Starts at the file's present end, so whatever is there stays in front of the archive. After a
// 7-byte program, the first local header goes to offset 7.
ZipWriter::ZipWriter(int fd) : fd_(fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) offset_ = static_cast<std::uint64_t>(st.st_size);
}

// A folder is an empty stored member. The name must already end in "/", because finish recognises
// folders by that.
bool ZipWriter::add_directory(const std::string& name, std::string& error) {
  BytesSource empty({});
  return add_member(name, empty, Method::stored, error, std::nullopt);
}

bool ZipWriter::add_bytes(const std::string& name, std::string_view data, Method method,
                          std::string& error, std::optional<std::uint32_t> unix_mode) {
  BytesSource src(data);
  return add_member(name, src, method, error, unix_mode);
}

bool ZipWriter::add_file(const std::string& name, const std::string& source_path, Method method,
                         std::string& error, std::optional<std::uint32_t> unix_mode) {
  int fd = ::open(source_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + source_path + ": " + std::strerror(errno);
    return false;
  }
  FileSource src(fd);
  bool ok = add_member(name, src, method, error, unix_mode);
  ::close(fd);
  return ok;
}

// Writes one member at offset_ and records it at the very end. On failure offset_ and the member
// lists are unchanged, so a partly written member does not enter the directory.
bool ZipWriter::add_member(const std::string& name, Source& source, Method method,
                           std::string& error, std::optional<std::uint32_t> unix_mode) {
  // The header stores the name's length in 16 bits.
  if (name.size() > 0xFFFF) {
    error = "member name too long";
    return false;
  }
  WrittenMember m;
  m.name = name;
  m.method = method;
  m.local_header_offset = offset_;
  // The header is written first with empty sizes and completed afterwards,
  // so the content streams through without being held in memory.
  std::string header = local_header(m, kUtf8NameFlag);
  if (!pwrite_full(fd_, header.data(), header.size(), offset_, error)) return false;
  std::uint64_t pos = offset_ + header.size();

  auto compressor = make_compressor(method);
  std::uint32_t crc = 0;
  char in[kChunk];
  std::string out;
  for (;;) {
    long n = source.read(in, sizeof in, error);
    if (n < 0) return false;
    out.clear();
    // The empty read at the end is fed as well, with last set, so the compressor can finish its
    // stream. An empty file therefore still yields a valid stream, 2 bytes long with deflate.
    if (!compressor->feed(in, static_cast<std::size_t>(n), n == 0, out, error)) return false;
    // The checksum covers the uncompressed bytes; the final chunk of length 0 leaves it unchanged.
    crc = static_cast<std::uint32_t>(
        ::crc32(crc, reinterpret_cast<const Bytef*>(in), static_cast<uInt>(n)));
    m.uncompressed_size += static_cast<std::uint64_t>(n);
    if (!pwrite_full(fd_, out.data(), out.size(), pos, error)) return false;
    pos += out.size();
    m.compressed_size += out.size();
    if (n == 0) break;
  }
  // The sizes are known only after streaming, so this check comes before the header is completed,
  // where the casts to 32 bits would cut larger values.
  if (m.compressed_size > kMax32 || m.uncompressed_size > kMax32 ||
      m.local_header_offset > kMax32) {
    error = "member " + name + " needs zip64, which this writer does not produce";
    return false;
  }
  m.crc32 = crc;
  header = local_header(m, kUtf8NameFlag);
  if (!pwrite_full(fd_, header.data(), header.size(), offset_, error)) return false;
  // The next member starts after this one's data, not after its header.
  offset_ = pos;
  members_.push_back(std::move(m));
  // modes_ runs parallel to members_, and finish pairs them by index, so both must grow together.
  modes_.push_back(unix_mode);
  return true;
}

// Builds the central directory in memory, one entry per recorded member, and writes it with the
// end record directly after the last member.
bool ZipWriter::finish(std::string& error) {
  cd_offset_ = offset_;
  std::string cd;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    WrittenMember& m = members_[i];
    // The position in the whole file: the directory's start plus the entries built so far.
    m.central_header_offset = cd_offset_ + cd.size();
    const auto& mode = modes_[i];
    put32(cd, 0x02014b50);
    // Made by: Unix (3) when permission bits are recorded, else MS-DOS (0).
    put16(cd, static_cast<std::uint16_t>((mode ? (3u << 8) : 0u) | 63u));
    put16(cd, version_needed(m.method));
    put16(cd, kUtf8NameFlag);
    put16(cd, static_cast<std::uint16_t>(m.method));
    put16(cd, kDosTime);
    put16(cd, kDosDate);
    put32(cd, m.crc32);
    put32(cd, static_cast<std::uint32_t>(m.compressed_size));
    put32(cd, static_cast<std::uint32_t>(m.uncompressed_size));
    put16(cd, static_cast<std::uint16_t>(m.name.size()));
    // The four zero fields are the extra length, comment length, disk number and internal
    // attributes.
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    bool dir = !m.name.empty() && m.name.back() == '/';
    // 0x10 is the MS-DOS directory attribute in the low byte.
    std::uint32_t external = dir ? 0x10 : 0;
    // The upper 16 bits take the Unix mode with its file type: a regular file with 0644 gives
    // 0100644, or 0x81A4, and so 0x81A40000.
    if (mode) external |= ((dir ? 0040000u : 0100000u) | (*mode & 07777u)) << 16;
    put32(cd, external);
    put32(cd, static_cast<std::uint32_t>(m.local_header_offset));
    cd += m.name;
  }
  // The end record has 16 bits for the member count and 32 for the directory's offset. The check
  // runs before any of the directory is written.
  if (members_.size() > 0xFFFF || cd_offset_ > kMax32) {
    error = "archive needs zip64, which this writer does not produce";
    return false;
  }
  std::string end;
  // The end record: this disk and the directory's disk are both 0, the count appears twice (on
  // this disk and in total), and the last field is an empty comment.
  put32(end, 0x06054b50);
  put16(end, 0);
  put16(end, 0);
  put16(end, static_cast<std::uint16_t>(members_.size()));
  put16(end, static_cast<std::uint16_t>(members_.size()));
  put32(end, static_cast<std::uint32_t>(cd.size()));
  put32(end, static_cast<std::uint32_t>(cd_offset_));
  put16(end, 0);
  cd += end;
  if (!pwrite_full(fd_, cd.data(), cd.size(), cd_offset_, error)) return false;
  offset_ = cd_offset_ + cd.size();
  return true;
}

namespace {

namespace fs = std::filesystem;

// Member name -> source path (empty for folders); std::map keeps the order stable.
using MemberList = std::map<std::string, std::string>;

// Adds each folder on the way to a member: "l64/bin/Halvex.bin" gives "l64/" and "l64/bin/". A
// slash at the very end is skipped, so a folder does not add itself, and emplace leaves existing
// entries alone.
void add_parents(MemberList& members, const std::string& name) {
  for (std::size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
       slash = name.find('/', slash + 1))
    members.emplace(name.substr(0, slash + 1), std::string{});
}

// Looks at each part of the relative path, so a file inside a hidden folder counts as hidden too.
bool is_hidden(const fs::path& rel) {
  for (const auto& part : rel)
    if (!part.empty() && part.string().front() == '.') return true;
  return false;
}

// Every folder and regular file below `dir`, hidden ones (a part starting with ".") left out.
bool list_payload_dir(const std::string& dir, MemberList& members, std::string& error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec), end;
  // The increment reports through ec instead of throwing; an error ends the loop and makes the
  // listing fail.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(dir);
    if (is_hidden(rel)) {
      // Without this the walk would still go through everything below a hidden folder, only to
      // skip it.
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory())
      members[rel.generic_string() + "/"] = std::string{};
    else if (it->is_regular_file())
      members[rel.generic_string()] = it->path().string();
  }
  if (ec) error = "cannot list " + dir + ": " + ec.message();
  return !ec;
}

bool list_members(const std::vector<std::string>& payload_dirs,
                  const std::vector<std::string>& extra_files, MemberList& members,
                  std::string& error) {
  // Folders are listed first, in the given order. A later folder replaces a member of the same
  // name from an earlier one, and an extra file replaces either.
  for (const auto& dir : payload_dirs)
    if (!list_payload_dir(dir, members, error)) return false;
  for (const auto& spec : extra_files) {
    auto eq = spec.find('=');
    // An empty source is refused because an empty path marks a folder in the list. The split is at
    // the first "=", so a source path may contain one but a member name may not.
    if (eq == std::string::npos || eq == 0 || eq + 1 == spec.size()) {
      error = "extra file must be given as member=source: " + spec;
      return false;
    }
    std::string name = spec.substr(0, eq);
    add_parents(members, name);
    members[name] = spec.substr(eq + 1);
  }
  // Walks a copy because add_parents inserts into members during the loop.
  for (const auto& [name, src] : MemberList(members)) add_parents(members, name);
  return true;
}

// The program's bytes at the start of `out`, where the front end runs from.
bool copy_program(int out, const std::string& program, std::string& error) {
  int in = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    error = "cannot open " + program + ": " + std::strerror(errno);
    return false;
  }
  char buf[kChunk];
  std::uint64_t pos = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + program + ": " + std::strerror(errno);
      ok = false;
    }
    // Ends at the end of the file, after a read error or after a failed write; ok tells the first
    // apart from the other two.
    if (n <= 0 || !(ok = pwrite_full(out, buf, static_cast<std::size_t>(n), pos, error))) break;
    pos += static_cast<std::uint64_t>(n);
  }
  ::close(in);
  return ok;
}

// The map's order puts a folder before its contents, since "l64/" is a prefix of their names. An
// empty source path selects the folder entry.
bool write_archive(int out, const MemberList& members, Method method, std::string& error) {
  ZipWriter writer(out);
  for (const auto& [name, src] : members) {
    std::string werr;
    bool ok =
        src.empty() ? writer.add_directory(name, werr) : writer.add_file(name, src, method, werr);
    if (!ok) {
      error = name + ": " + werr;
      return false;
    }
  }
  return writer.finish(error);
}

}  // namespace

// Lists the members before creating a file, so a bad extra-file entry or an unreadable folder
// fails without touching the disk.
bool assemble_package(const std::string& output, const std::string& program,
                      const std::vector<std::string>& payload_dirs,
                      const std::vector<std::string>& extra_files, Method method,
                      std::string& error) {
  MemberList members;
  if (!list_members(payload_dirs, extra_files, members, error)) return false;

  // Written under a temporary name and renamed whole, so a failed build leaves no package file.
  const std::string temp = output + ".part";
  // O_TRUNC empties a ".part" file left by an interrupted build, whose old bytes could otherwise
  // remain after the new end.
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) {
    error = "cannot create " + temp + ": " + std::strerror(errno);
    return false;
  }
  // The program must be copied before the archive, because ZipWriter takes the file's size as its
  // starting offset. An empty program path gives a plain zip.
  if ((!program.empty() && !copy_program(out, program, error)) ||
      !write_archive(out, members, method, error)) {
    ::close(out);
    ::unlink(temp.c_str());
    return false;
  }
  // The mode given to open is reduced by the umask, for example to 0700 under 077, so it is set
  // again here. The result of close counts because a delayed write error can show up there.
  if (::fchmod(out, 0755) != 0 || ::close(out) != 0) {
    error = "cannot finish " + temp + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  // Both names are in the same folder, so the rename replaces an earlier package in one step.
  if (::rename(temp.c_str(), output.c_str()) != 0) {
    error = "cannot rename " + temp + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace kqt_packaging
