#include "kq_pkg_extractor/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include "crc32.h"
#include "kq_common_utility/file_utils.h"

namespace tarnwick {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
// Fixed buffers: compressed input of one member, and the output that
// extraction writes. Large enough that read and write calls do not dominate
// the time, small enough that memory stays flat.
constexpr std::size_t kInputBufferSize = 256 * 1024;
constexpr std::size_t kOutputBufferSize = 256 * 1024;
// Deepest folder nesting a member may have. Payloads nest a few levels; far
// deeper trees only make later tree walks run out of descriptors.
constexpr std::size_t kMaxMemberDepth = 64;
// Permission bits taken from the archive: never set-id bits, never group or
// other write bits.
constexpr std::uint32_t kAppliedModeMask = 0755;

std::uint16_t get16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t get32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t get64(const unsigned char* p) {
  return static_cast<std::uint64_t>(get32(p)) | (static_cast<std::uint64_t>(get32(p + 4)) << 32);
}

// Reads exactly `len` bytes at `offset`; false on error or short file.
bool pread_full(int fd, void* buf, std::size_t len, std::uint64_t offset, std::string& error) {
  auto* out = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, out + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "read error: " + error_text(errno);
      return false;
    }
    if (n == 0) {
      error = "unexpected end of file";
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool method_supported(std::uint16_t method) {
  switch (static_cast<ZipMethod>(method)) {
    case ZipMethod::stored:
    case ZipMethod::deflate:
    case ZipMethod::bzip2:
    case ZipMethod::zstd:
      return true;
  }
  return false;
}

// ---------------------------------------------------------------- decoders

enum class Step { progress, end, error };

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Consumes from `in`, writes into `out`. `input_done` tells that no input
  // follows what is passed now.
  virtual Step step(const unsigned char* in, std::size_t in_len, bool input_done,
                    std::size_t& consumed, unsigned char* out, std::size_t out_cap,
                    std::size_t& produced, std::string& error) = 0;
  // True when the content is the compressed data itself: the reader then
  // reads it straight into the caller's buffer.
  virtual bool passes_through() const { return false; }
};

class StoredDecoder final : public Decoder {
 public:
  Step step(const unsigned char* in, std::size_t in_len, bool input_done, std::size_t& consumed,
            unsigned char* out, std::size_t out_cap, std::size_t& produced, std::string&) override {
    std::size_t n = std::min(in_len, out_cap);
    if (n) std::memcpy(out, in, n);
    consumed = produced = n;
    return (input_done && n == in_len) ? Step::end : Step::progress;
  }
  bool passes_through() const override { return true; }
};

// zlib and libbz2 decode alike: a C stream set up once, given its input and output as a pointer
// and a count at each step, ended once. `Codec` names the library's calls and reads its result.
template <typename Codec>
class StreamDecoder final : public Decoder {
 public:
  StreamDecoder() {
    std::memset(&stream_, 0, sizeof stream_);
    ok_ = Codec::init(stream_);
  }
  ~StreamDecoder() override {
    if (ok_) Codec::end(stream_);
  }
  bool ok() const { return ok_; }
  Step step(const unsigned char* in, std::size_t in_len, bool, std::size_t& consumed,
            unsigned char* out, std::size_t out_cap, std::size_t& produced,
            std::string& error) override {
    stream_.next_in = reinterpret_cast<decltype(stream_.next_in)>(const_cast<unsigned char*>(in));
    stream_.avail_in = static_cast<decltype(stream_.avail_in)>(in_len);
    stream_.next_out = reinterpret_cast<decltype(stream_.next_out)>(out);
    stream_.avail_out = static_cast<decltype(stream_.avail_out)>(out_cap);
    const int rc = Codec::decode(stream_);
    consumed = in_len - stream_.avail_in;
    produced = out_cap - stream_.avail_out;
    return Codec::outcome(rc, stream_, error);
  }

 private:
  typename Codec::Stream stream_;
  bool ok_ = false;
};

struct DeflateCodec {
  using Stream = z_stream;
  static bool init(z_stream& zs) { return inflateInit2(&zs, -MAX_WBITS) == Z_OK; }
  static int decode(z_stream& zs) { return inflate(&zs, Z_NO_FLUSH); }
  static void end(z_stream& zs) { inflateEnd(&zs); }
  static Step outcome(int rc, const z_stream& zs, std::string& error) {
    if (rc == Z_STREAM_END) return Step::end;
    if (rc == Z_OK || rc == Z_BUF_ERROR) return Step::progress;
    error = std::string("deflate data error: ") + (zs.msg ? zs.msg : std::to_string(rc));
    return Step::error;
  }
};

struct Bzip2Codec {
  using Stream = bz_stream;
  static bool init(bz_stream& bz) { return BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK; }
  static int decode(bz_stream& bz) { return BZ2_bzDecompress(&bz); }
  static void end(bz_stream& bz) { BZ2_bzDecompressEnd(&bz); }
  static Step outcome(int rc, const bz_stream&, std::string& error) {
    if (rc == BZ_STREAM_END) return Step::end;
    if (rc == BZ_OK) return Step::progress;
    error = "bzip2 data error: " + std::to_string(rc);
    return Step::error;
  }
};

class ZstdDecoder final : public Decoder {
 public:
  ZstdDecoder() : ds_(ZSTD_createDStream()) {
    if (ds_ && ZSTD_isError(ZSTD_initDStream(ds_))) {
      ZSTD_freeDStream(ds_);
      ds_ = nullptr;
    }
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(ds_); }
  bool ok() const { return ds_ != nullptr; }
  Step step(const unsigned char* in, std::size_t in_len, bool input_done, std::size_t& consumed,
            unsigned char* out, std::size_t out_cap, std::size_t& produced,
            std::string& error) override {
    consumed = produced = 0;
    // A member may hold several frames; it ends when all input is used
    // and the last frame was completely decoded and flushed. (Asked again
    // after a complete frame, the stream would expect the next one.)
    if (in_len == 0 && input_done && frame_complete_) return Step::end;
    ZSTD_inBuffer ib{in, in_len, 0};
    ZSTD_outBuffer ob{out, out_cap, 0};
    std::size_t rc = ZSTD_decompressStream(ds_, &ob, &ib);
    consumed = ib.pos;
    produced = ob.pos;
    if (ZSTD_isError(rc)) {
      error = std::string("zstd data error: ") + ZSTD_getErrorName(rc);
      return Step::error;
    }
    if (rc == 0)
      frame_complete_ = true;
    else if (consumed > 0 || produced > 0)
      frame_complete_ = false;
    return Step::progress;
  }

 private:
  ZSTD_DStream* ds_;
  bool frame_complete_ = false;
};

// A decoder whose library set it up; nullptr otherwise.
template <typename D>
std::unique_ptr<Decoder> ready_decoder() {
  auto d = std::make_unique<D>();
  if (!d->ok()) return nullptr;
  return d;
}

std::unique_ptr<Decoder> make_decoder(std::uint16_t method, std::string& error) {
  std::unique_ptr<Decoder> decoder;
  switch (static_cast<ZipMethod>(method)) {
    case ZipMethod::stored:
      return std::make_unique<StoredDecoder>();
    case ZipMethod::deflate:
      decoder = ready_decoder<StreamDecoder<DeflateCodec>>();
      break;
    case ZipMethod::bzip2:
      decoder = ready_decoder<StreamDecoder<Bzip2Codec>>();
      break;
    case ZipMethod::zstd:
      decoder = ready_decoder<ZstdDecoder>();
      break;
    default:
      error = "unsupported compression method " + std::to_string(method);
      return nullptr;
  }
  if (!decoder) error = "cannot initialise decompressor for method " + std::to_string(method);
  return decoder;
}

class MemberReader final : public ZipMemberReader {
 public:
  MemberReader(int fd, const ZipEntry& entry, std::uint64_t data_offset,
               std::unique_ptr<Decoder> decoder)
      : fd_(fd),
        name_(entry.name),
        next_offset_(data_offset),
        remaining_in_(entry.compressed_size),
        expected_size_(entry.uncompressed_size),
        expected_crc_(entry.crc32),
        decoder_(std::move(decoder)) {
    if (!decoder_->passes_through()) in_.resize(kInputBufferSize);
  }

  const std::string& error() const override { return error_; }

  ssize_t read(void* buffer, std::size_t capacity) override {
    if (state_ == State::failed) return -1;
    if (state_ == State::done) return 0;
    if (capacity == 0) return fail("read buffer has no room");
    capacity = std::min<std::size_t>(capacity, std::size_t{1} << 30);
    auto* out = static_cast<unsigned char*>(buffer);
    if (decoder_->passes_through()) return read_through(out, capacity);
    for (;;) {
      if (stream_ended_) return finish();
      bool refilled = false;
      if (in_pos_ == in_len_ && remaining_in_ > 0) {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(in_.size(), remaining_in_));
        std::string err;
        if (!pread_full(fd_, in_.data(), n, next_offset_, err))
          return fail("member data unreadable: " + err);
        next_offset_ += n;
        remaining_in_ -= n;
        in_pos_ = 0;
        in_len_ = n;
        refilled = true;
      }
      bool input_done = remaining_in_ == 0;
      std::size_t consumed = 0, produced = 0;
      std::string err;
      Step s = decoder_->step(in_.data() + in_pos_, in_len_ - in_pos_, input_done, consumed, out,
                              capacity, produced, err);
      in_pos_ += consumed;
      if (s == Step::error) return fail(err);
      if (s == Step::end) stream_ended_ = true;
      if (produced > 0) return deliver(out, produced);
      if (stream_ended_) continue;
      if (consumed == 0 && !refilled) {
        if (input_done && in_pos_ == in_len_) return fail("member data is truncated");
        if (in_pos_ < in_len_) return fail("decompressor made no progress");
      }
    }
  }

 private:
  enum class State { reading, done, failed };

  // Stored content: no decoder and no intermediate copy.
  ssize_t read_through(unsigned char* out, std::size_t capacity) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, remaining_in_));
    if (n == 0) return finish();
    std::string err;
    if (!pread_full(fd_, out, n, next_offset_, err)) return fail("member data unreadable: " + err);
    next_offset_ += n;
    remaining_in_ -= n;
    return deliver(out, n);
  }

  // Counts and checksums `produced` bytes handed to the caller.
  ssize_t deliver(const unsigned char* out, std::size_t produced) {
    if (produced > expected_size_ - produced_total_)
      return fail("size mismatch: content is larger than the recorded " +
                  std::to_string(expected_size_) + " bytes");
    crc_ = crc32_update(crc_, out, produced);
    produced_total_ += produced;
    return static_cast<ssize_t>(produced);
  }

  ssize_t fail(std::string text) {
    error_ = "member " + name_ + ": " + std::move(text);
    state_ = State::failed;
    return -1;
  }

  ssize_t finish() {
    if (in_pos_ != in_len_ || remaining_in_ != 0)
      return fail("compressed data continues after the end of the stream");
    if (produced_total_ != expected_size_)
      return fail("size mismatch: recorded " + std::to_string(expected_size_) +
                  " bytes, content has " + std::to_string(produced_total_));
    if (crc_ != expected_crc_) return fail("CRC-32 mismatch");
    state_ = State::done;
    return 0;
  }

  int fd_;
  std::string name_;
  std::uint64_t next_offset_;
  std::uint64_t remaining_in_;
  std::uint64_t expected_size_;
  std::uint32_t expected_crc_;
  std::unique_ptr<Decoder> decoder_;
  std::vector<unsigned char> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  std::uint64_t produced_total_ = 0;
  std::uint32_t crc_ = 0;
  bool stream_ended_ = false;
  State state_ = State::reading;
  std::string error_;
};

// ------------------------------------------------------------- directory

// Opens (creating when missing) the folder `name` inside `parent` without
// following a symbolic link.
bool open_subdir(int parent, const std::string& name, UniqueFd& out, std::string& error) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    error = "cannot create folder " + name + ": " + error_text(errno);
    return false;
  }
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      error =
          "Invalid file path: " + name + " is not a real folder (symbolic links are not followed)";
    else
      error = "cannot open folder " + name + ": " + error_text(err);
    return false;
  }
  out = UniqueFd(fd);
  return true;
}

// Walks `parts` below `root`, creating folders; returns the innermost folder.
bool open_dir_chain(int root, const std::vector<std::string>& parts, std::size_t count,
                    UniqueFd& out, std::string& error) {
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current.valid()) {
    error = "cannot use destination folder: " + error_text(errno);
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    UniqueFd next;
    if (!open_subdir(current.get(), parts[i], next, error)) return false;
    current = std::move(next);
  }
  out = std::move(current);
  return true;
}

// The path a member lands on, for comparing names: "a//b", "./a/b" and
// "a/b/" all land on "a/b". Unsafe names keep their raw form.
std::string landing_path(const std::string& name) {
  auto parts = safe_member_path(name);
  if (!parts) return name;
  std::string joined;
  for (const auto& part : *parts) {
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return joined;
}

// A name that two members share. Readers look members up by name and
// extraction writes them by name: with two of one name the front end could
// read one and leave the other on disk.
std::optional<std::string> find_duplicate_name(const std::vector<ZipEntry>& entries) {
  std::unordered_set<std::string> seen;
  seen.reserve(entries.size());
  for (const auto& e : entries) {
    std::string path = landing_path(e.name);
    if (path.empty()) continue;  // "./" and the like name the destination itself
    if (!seen.insert(std::move(path)).second) return e.name;
  }
  return std::nullopt;
}

// Where the central directory lies, as the end record (or its 64-bit form) says.
struct DirectoryPlace {
  std::uint64_t disk = 0;
  std::uint64_t cd_disk = 0;
  std::uint64_t count_disk = 0;
  std::uint64_t count = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_limit = 0;  // the central directory ends before this
};

// The end record (its offset in `end_offset`): it sits within the last 22 + 65535 bytes, its
// comment reaching exactly to the end of the file.
std::optional<DirectoryPlace> read_end_record(int fd, std::uint64_t file_size,
                                              std::uint64_t& end_offset, std::string& error) {
  const std::size_t tail_len = static_cast<std::size_t>(
      std::min<std::uint64_t>(file_size, kEndRecordSize + kMaxCommentSize));
  const std::uint64_t tail_start = file_size - tail_len;
  std::vector<unsigned char> tail(tail_len);
  if (!pread_full(fd, tail.data(), tail_len, tail_start, error)) return std::nullopt;

  std::optional<std::size_t> end_pos;
  for (std::size_t i = tail_len - kEndRecordSize + 1; i-- > 0;) {
    if (get32(&tail[i]) != kEndSig) continue;
    if (i + kEndRecordSize + get16(&tail[i + 20]) == tail_len) {
      end_pos = i;
      break;
    }
  }
  if (!end_pos) {
    error = "not a zip archive (no end of central directory record)";
    return std::nullopt;
  }
  const unsigned char* end = &tail[*end_pos];
  end_offset = tail_start + *end_pos;
  DirectoryPlace place;
  place.disk = get16(end + 4);
  place.cd_disk = get16(end + 6);
  place.count_disk = get16(end + 8);
  place.count = get16(end + 10);
  place.cd_size = get32(end + 12);
  place.cd_offset = get32(end + 16);
  place.cd_limit = end_offset;
  return place;
}

// A zip64 locator right before the end record means the 64-bit record holds the real values
// (saturated 16/32-bit fields alone may be genuine). False when the 64-bit record is damaged.
bool apply_zip64_end_record(int fd, std::uint64_t end_offset, DirectoryPlace& place,
                            std::string& error) {
  unsigned char loc[kZip64LocatorSize];
  std::string loc_error;
  if (end_offset < kZip64LocatorSize ||
      !pread_full(fd, loc, sizeof loc, end_offset - kZip64LocatorSize, loc_error) ||
      get32(loc) != kZip64LocatorSig) {
    return true;
  }
  std::uint64_t z64_offset = get64(loc + 8);
  if (z64_offset > end_offset - kZip64LocatorSize ||
      end_offset - kZip64LocatorSize - z64_offset < kZip64EndSize) {
    error = "zip64 end record out of range";
    return false;
  }
  unsigned char z64[kZip64EndSize];
  if (!pread_full(fd, z64, sizeof z64, z64_offset, error)) return false;
  if (get32(z64) != kZip64EndSig) {
    error = "zip64 end record damaged";
    return false;
  }
  place.disk = get32(z64 + 16);
  place.cd_disk = get32(z64 + 20);
  place.count_disk = get64(z64 + 24);
  place.count = get64(z64 + 32);
  place.cd_size = get64(z64 + 40);
  place.cd_offset = get64(z64 + 48);
  place.cd_limit = z64_offset;
  return true;
}

// The central directory's place, checked: one disk, inside the file, room for its records.
std::optional<DirectoryPlace> locate_central_directory(int fd, std::string& error) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    error = "cannot read the file: " + error_text(fd < 0 ? EBADF : errno);
    return std::nullopt;
  }
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  if (file_size < kEndRecordSize) {
    error = "not a zip archive (file too short)";
    return std::nullopt;
  }
  std::uint64_t end_offset = 0;
  std::optional<DirectoryPlace> place = read_end_record(fd, file_size, end_offset, error);
  if (!place || !apply_zip64_end_record(fd, end_offset, *place, error)) return std::nullopt;
  if (place->disk != 0 || place->cd_disk != 0 || place->count_disk != place->count) {
    error = "multi-disk archives are not supported";
    return std::nullopt;
  }
  if (place->cd_offset > place->cd_limit || place->cd_size > place->cd_limit - place->cd_offset) {
    error = "central directory lies outside the file (archive truncated or damaged)";
    return std::nullopt;
  }
  // Every record takes at least 46 bytes; this also bounds the allocation.
  if (place->count > place->cd_size / kCentralHeaderSize) {
    error = "central directory is truncated";
    return std::nullopt;
  }
  return place;
}

// The zip64 extra field of a record: only the values saturated in the record follow. False when
// the field is too short for them.
bool apply_zip64_extra(const unsigned char* extra, std::size_t extra_len, ZipEntry& e,
                       std::uint32_t& disk_start, std::string& error) {
  for (std::size_t x = 0; x + 4 <= extra_len;) {
    std::uint16_t id = get16(extra + x), len = get16(extra + x + 2);
    if (x + 4 + len > extra_len) break;
    if (id == 0x0001) {
      const unsigned char* f = extra + x + 4;
      std::size_t left = len;
      auto take = [&](std::uint64_t& v) {
        if (left < 8) return false;
        v = get64(f);
        f += 8;
        left -= 8;
        return true;
      };
      bool ok = true;
      if (e.uncompressed_size == 0xFFFFFFFF) ok = ok && take(e.uncompressed_size);
      if (ok && e.compressed_size == 0xFFFFFFFF) ok = ok && take(e.compressed_size);
      if (ok && e.local_header_offset == 0xFFFFFFFF) ok = ok && take(e.local_header_offset);
      if (ok && disk_start == 0xFFFF) {
        if (left < 4)
          ok = false;
        else
          disk_start = get32(f);
      }
      if (!ok) {
        error = "zip64 field of " + e.name + " is damaged";
        return false;
      }
    }
    x += 4 + len;
  }
  return true;
}

// Record `i` of the central directory at `pos`; advances `pos` past it.
bool read_central_record(const std::vector<unsigned char>& cd, std::size_t& pos, std::uint64_t i,
                         ZipEntry& e, std::string& error) {
  if (cd.size() - pos < kCentralHeaderSize || get32(&cd[pos]) != kCentralHeaderSig) {
    error = "central directory record " + std::to_string(i) + " is damaged";
    return false;
  }
  const unsigned char* h = &cd[pos];
  std::size_t name_len = get16(h + 28), extra_len = get16(h + 30), comment_len = get16(h + 32);
  if (cd.size() - pos - kCentralHeaderSize < name_len + extra_len + comment_len) {
    error = "central directory record " + std::to_string(i) + " is truncated";
    return false;
  }
  std::uint16_t made_by = get16(h + 4);
  e.flags = get16(h + 8);
  e.method = get16(h + 10);
  e.crc32 = get32(h + 16);
  e.compressed_size = get32(h + 20);
  e.uncompressed_size = get32(h + 24);
  std::uint32_t disk_start = get16(h + 34);
  std::uint32_t external = get32(h + 38);
  e.local_header_offset = get32(h + 42);
  e.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_len);
  if (!apply_zip64_extra(h + kCentralHeaderSize + name_len, extra_len, e, disk_start, error)) {
    return false;
  }
  if (disk_start != 0) {
    error = "multi-disk archives are not supported";
    return false;
  }
  // Permission bits are recorded only by archivers of Unix origin.
  if ((made_by >> 8) == 3 && (external >> 16) != 0) e.unix_mode = (external >> 16) & 0777;
  pos += kCentralHeaderSize + name_len + extra_len + comment_len;
  return true;
}

}  // namespace

// ----------------------------------------------------------------- archive

std::optional<std::vector<std::string>> safe_member_path(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  if (!name.empty() && name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = slash + 1;
  }
  return parts;
}

std::unique_ptr<ZipArchive> ZipArchive::open(int fd, std::string& error) {
  std::optional<DirectoryPlace> place = locate_central_directory(fd, error);
  if (!place) return nullptr;
  std::vector<unsigned char> cd(static_cast<std::size_t>(place->cd_size));
  if (place->cd_size && !pread_full(fd, cd.data(), cd.size(), place->cd_offset, error)) {
    return nullptr;
  }
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(place->count));
  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < place->count; ++i) {
    ZipEntry e;
    if (!read_central_record(cd, pos, i, e, error)) return nullptr;
    entries.push_back(std::move(e));
  }
  if (auto duplicate = find_duplicate_name(entries)) {
    error = "two members are named " + *duplicate + " (damaged archive)";
    return nullptr;
  }
  auto archive = std::unique_ptr<ZipArchive>(new ZipArchive(fd, std::move(entries)));
  archive->cd_offset_ = place->cd_offset;
  return archive;
}

std::optional<std::size_t> ZipArchive::find(const std::string& name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return std::nullopt;
}

std::uint64_t ZipArchive::total_uncompressed_size() const {
  std::uint64_t sum = 0;
  for (const auto& e : entries_) sum += e.uncompressed_size;
  return sum;
}

std::unique_ptr<ZipMemberReader> ZipArchive::open_member(std::size_t index,
                                                         std::string& error) const {
  if (index >= entries_.size()) {
    error = "no member with index " + std::to_string(index);
    return nullptr;
  }
  const ZipEntry& e = entries_[index];
  if (e.flags & 0x0001) {
    error = "member " + e.name + " is encrypted";
    return nullptr;
  }
  if (!method_supported(e.method)) {
    error = "member " + e.name + ": unsupported compression method " + std::to_string(e.method);
    return nullptr;
  }
  unsigned char h[kLocalHeaderSize];
  if (e.local_header_offset > cd_offset_ || cd_offset_ - e.local_header_offset < kLocalHeaderSize ||
      !pread_full(fd_, h, sizeof h, e.local_header_offset, error) || get32(h) != kLocalHeaderSig) {
    error = "member " + e.name + ": local header missing or damaged";
    return nullptr;
  }
  std::uint64_t data = e.local_header_offset + kLocalHeaderSize + get16(h + 26) + get16(h + 28);
  if (data > cd_offset_ || e.compressed_size > cd_offset_ - data) {
    error = "member " + e.name + ": data lies outside the archive (truncated or damaged)";
    return nullptr;
  }
  if (e.method == static_cast<std::uint16_t>(ZipMethod::stored) &&
      e.compressed_size != e.uncompressed_size) {
    error = "member " + e.name + ": size mismatch in a stored member";
    return nullptr;
  }
  auto decoder = make_decoder(e.method, error);
  if (!decoder) {
    error = "member " + e.name + ": " + error;
    return nullptr;
  }
  return std::make_unique<MemberReader>(fd_, e, data, std::move(decoder));
}

namespace {

bool stop_asked(const std::function<bool()>& stop_requested) {
  return stop_requested && stop_requested();
}

// Reads a member to its end through `buffer`, handing each piece to `take`. False when the member
// cannot be read (its error in `error`) or `take` refused a piece (it says why in `error`).
bool read_member_through(ZipMemberReader& reader, unsigned char* buffer, std::size_t capacity,
                         const std::function<bool(std::string_view, std::string&)>& take,
                         std::string& error) {
  for (;;) {
    const ssize_t n = reader.read(buffer, capacity);
    if (n < 0) {
      error = reader.error();
      return false;
    }
    if (n == 0) return true;
    const std::string_view piece(reinterpret_cast<const char*>(buffer),
                                 static_cast<std::size_t>(n));
    if (!take(piece, error)) return false;
  }
}

// Why the member's path (its parts below the destination) is refused; nothing when it is safe.
std::optional<std::string> refuse_member_path(
    std::size_t i, const ZipEntry& e, const std::optional<std::vector<std::string>>& parts) {
  if (!parts || (!e.is_directory() && parts->empty()))
    return "Invalid file path: member " + std::to_string(i) + " \"" + e.name + "\"";
  if (parts->size() > kMaxMemberDepth)
    return "Invalid file path: member " + std::to_string(i) + " is nested deeper than " +
           std::to_string(kMaxMemberDepth) + " folders";
  return std::nullopt;
}

// A folder member: the folder, created when missing, with its recorded permission bits.
ZipExtractOutcome make_member_folder(int dest_dir_fd, const ZipEntry& e,
                                     const std::vector<std::string>& parts) {
  std::string error;
  UniqueFd dir;
  if (!open_dir_chain(dest_dir_fd, parts, parts.size(), dir, error))
    return {false, e.name + ": " + error};
  if (e.unix_mode && !parts.empty() && ::fchmod(dir.get(), *e.unix_mode & kAppliedModeMask) != 0)
    return {false, e.name + ": cannot set permissions: " + error_text(errno)};
  return {true, {}};
}

// Creates or truncates the member's file `leaf` in `dir`; the reason when it cannot.
std::optional<std::string> open_member_file(int dir, const std::string& leaf, const ZipEntry& e,
                                            UniqueFd& out) {
  // O_NOFOLLOW refuses a symbolic link placed at the name; O_NONBLOCK keeps
  // a FIFO there from blocking the open (it is refused below).
  out.reset(::openat(dir, leaf.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!out.valid()) {
    int err = errno;
    if (err == ELOOP)
      return "Invalid file path: " + e.name + " is a symbolic link in the destination";
    return e.name + ": cannot create file: " + error_text(err);
  }
  struct stat st {};
  if (::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return e.name + ": destination exists and is not a regular file";
  int flags = ::fcntl(out.get(), F_GETFL);
  if (flags >= 0) ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK);
  return std::nullopt;
}

// Writes the member's content into `out`, then its permission bits; stops between pieces when
// asked.
bool fill_member_file(ZipMemberReader& reader, int out, const ZipEntry& e,
                      std::vector<unsigned char>& buffer,
                      const std::function<bool()>& stop_requested, std::string& error) {
  const auto write_piece = [&](std::string_view piece, std::string& why) {
    if (!write_fully(out, piece)) {
      why = e.name + ": write error: " + error_text(errno);
      return false;
    }
    if (stop_asked(stop_requested)) {
      why = "interrupted";
      return false;
    }
    return true;
  };
  if (!read_member_through(reader, buffer.data(), buffer.size(), write_piece, error)) return false;
  if (e.unix_mode && ::fchmod(out, *e.unix_mode & kAppliedModeMask) != 0) {
    error = e.name + ": cannot set permissions: " + error_text(errno);
    return false;
  }
  return true;
}

// A file member: its folders, then the file, which is removed again when it fails half-way.
ZipExtractOutcome write_member_file(int dest_dir_fd, const ZipEntry& e,
                                    const std::vector<std::string>& parts, ZipMemberReader& reader,
                                    std::vector<unsigned char>& buffer,
                                    const std::function<bool()>& stop_requested) {
  std::string error;
  UniqueFd dir;
  if (!open_dir_chain(dest_dir_fd, parts, parts.size() - 1, dir, error))
    return {false, e.name + ": " + error};
  const std::string& leaf = parts.back();
  UniqueFd out;
  if (auto refused = open_member_file(dir.get(), leaf, e, out)) return {false, *refused};
  if (!fill_member_file(reader, out.get(), e, buffer, stop_requested, error)) {
    // Never leave a half-written or unverified file behind.
    out.reset();
    ::unlinkat(dir.get(), leaf.c_str(), 0);
    return {false, error};
  }
  return {true, {}};
}

}  // namespace

ZipExtractOutcome ZipArchive::extract_all(int dest_dir_fd,
                                          const std::function<bool()>& stop_requested) const {
  std::vector<unsigned char> buffer(kOutputBufferSize);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (stop_asked(stop_requested)) return {false, "interrupted"};
    const ZipEntry& e = entries_[i];
    const auto parts = safe_member_path(e.name);
    if (auto refused = refuse_member_path(i, e, parts)) return {false, *refused};
    if (e.is_directory()) {
      if (auto made = make_member_folder(dest_dir_fd, e, *parts); !made.ok) return made;
      continue;
    }
    std::string error;
    auto reader = open_member(i, error);
    if (!reader) return {false, error};
    if (auto written = write_member_file(dest_dir_fd, e, *parts, *reader, buffer, stop_requested);
        !written.ok)
      return written;
  }
  return {true, {}};
}

bool read_zip_member(const ZipArchive& archive, std::size_t index, std::string& out,
                     std::string& error, std::size_t limit) {
  out.clear();
  auto reader = archive.open_member(index, error);
  if (!reader) return false;
  unsigned char buf[8192];
  const auto keep_piece = [&](std::string_view piece, std::string& why) {
    if (out.size() + piece.size() > limit) {
      why = "member " + archive.entry(index).name + " is too large to read whole";
      return false;
    }
    out.append(piece);
    return true;
  };
  if (!read_member_through(*reader, buf, sizeof buf, keep_piece, error)) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace tarnwick
