/*
 * Computes SHA-256 digests of memory or files and converts between bytes and hex text. Data passes
 * through AddData into m_core, and FinalDigest writes the 32 bytes and resets the object for the
 * next message. DigestFile runs the same sequence over a file, pulling pieces through
 * CDoubleBuffering, which refills one half of a caller-owned buffer at a time. CalculateSHA256
 * picks the text or file route and renders the result as hex.
 */
#include "CSHA.h"

#include <cstring>

#include "StorageError.h"
#include "secureGrael.h"

namespace {

const char saucHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const std::array<std::uint32_t, 8>& CSHA::sm_H256 = kqt::kSha256Initial;
const std::array<std::uint32_t, 64>& CSHA::sm_K256 = kqt::kSha256Rounds;

CSHA::CSHA() { Reset(); }

void CSHA::Reset() {
  m_core.reset();
  m_dataAdded = false;
}

void CSHA::AddData(const unsigned char* data, int length) {
  if (length < 0)
    raiseStorageError(ZARN_INTERNAL_ERROR,
                      "FileDigest ERROR: in CSHA::AddData(), Data Length should be >= 0!");
  // Set even for length 0, so FinalDigest accepts an explicitly empty message but refuses one for
  // which nothing was added.
  m_dataAdded = true;
  if (length > 0) m_core.update(data, static_cast<std::size_t>(length));
}

void CSHA::FinalDigest(unsigned char digest[32]) {
  if (!m_dataAdded)
    raiseStorageError(ZARN_INTERNAL_ERROR,
                      "FileDigest ERROR: in CSHA::FinalDigest(), No data Added before call!");
  m_core.digest(digest);
  // Clears m_dataAdded too, so a second call without new data raises an error.
  Reset();
}

void CSHA::DigestFile(const std::string& path, unsigned char digest[32]) {
  char streamBuffer[64 * 1024];  // fewer system calls than the stream's default
  std::ifstream in;
  // The buffer is set before open, since a later call may have no effect, and is declared before
  // the stream so that it outlives it.
  in.rdbuf()->pubsetbuf(streamBuffer, sizeof streamBuffer);
  in.open(path, std::ios::in | std::ios::binary);
  if (!in.is_open())
    raiseStorageError(
        ZARN_OPEN_FILE_FAILED,
        "FileDigest ERROR: in IMessageDigest::DigestFile(): Cannot open File " + path + "!");
  // Drops data left from an unfinished earlier message, which would otherwise join this file's
  // digest.
  Reset();
  // An empty file still counts as data: its digest is that of empty input.
  AddData(nullptr, 0);
  char buffer[1024] = {};
  CDoubleBuffering reader(in, buffer, sizeof buffer, 384);
  char piece[384];
  int got;
  while ((got = reader.GetData(piece, 384)) >= 1)
    AddData(reinterpret_cast<unsigned char*>(piece), got);
  // A read that fails half-way would give the digest of a shorter file.
  if (in.bad())
    raiseStorageError(
        ZARN_OPEN_FILE_FAILED,
        "FileDigest ERROR: in IMessageDigest::DigestFile(): Cannot read File " + path + "!");
  in.close();
  FinalDigest(digest);
}

// Output needs room for 65 characters: 64 hex digits and the terminator. Data added earlier
// through AddData is discarded on both routes.
void CSHA::CalculateSHA256(const std::string& text, bool isFile, char* output) {
  unsigned char digest[32];
  if (isFile) {
    DigestFile(text, digest);
  } else {
    Reset();
    AddData(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    FinalDigest(digest);
  }
  output[0] = '\0';
  for (int i = 0; i < 32; ++i) {
    output[2 * i] = saucHex[digest[i] >> 4];
    output[2 * i + 1] = saucHex[digest[i] & 0xF];
  }
  output[64] = '\0';
}

void CSHA::Char2Hex(unsigned char ch, char* hex) {
  hex[0] = saucHex[ch >> 4];
  hex[1] = saucHex[ch & 0xF];
  hex[2] = '\0';
}

void CSHA::Binary2Hex(const unsigned char* bytes, int count, std::string& out) {
  out.clear();
  for (int i = 0; i < count; ++i) {
    char pair[3];
    Char2Hex(bytes[i], pair);
    // Char2Hex also writes a terminator, so pair holds three characters but only two are appended.
    out.append(pair, 2);
  }
}

// Reads the second character only after the first proved valid, and leaves ch untouched on
// failure. "3F" gives 3 * 16 + 15 = 63.
bool CSHA::Hex2Char(const char* hex, unsigned char& ch) {
  const int high = hex_value(hex[0]);
  if (high < 0) return false;
  const int low = hex_value(hex[1]);
  if (low < 0) return false;
  ch = static_cast<unsigned char>(high * 16 + low);
  return true;
}

// Needs 2 * count readable characters unless an invalid one stops it earlier; bytes decoded before
// that stay written.
bool CSHA::Hex2Binary(const char* hex, unsigned char* bytes, int count) {
  for (int i = 0; i < count; ++i)
    if (!Hex2Char(hex + 2 * i, bytes[i])) return false;
  return true;
}

CDoubleBuffering::CDoubleBuffering(std::ifstream& stream, char* buffer, int size, int defaultLength)
    : m_stream(stream),
      m_buffer(buffer),
      m_size(size),
      m_half(size / 2),
      m_defaultLength(defaultLength) {
  if (size % 2 != 0)
    raiseStorageError(ZARN_INTERNAL_ERROR, "CDoubleBuffering: m_iSize should be Even Number!");
  if (!stream.is_open() || !stream.good())
    raiseStorageError(ZARN_OPEN_FILE_FAILED,
                      "CDoubleBuffering: Referenced File not Opened or in Bad State!");
  // A request no longer than one half crosses into at most one new half, so a single load can
  // serve it.
  if (defaultLength <= 0 || defaultLength > m_half)
    raiseStorageError(ZARN_INTERNAL_ERROR, "CDoubleBuffering: Illegal Construction Data!");
  m_fill = read_into(m_buffer);
}

int CDoubleBuffering::read_into(char* where) {
  m_stream.read(where, m_half);
  return static_cast<int>(m_stream.gcount());
}

int CDoubleBuffering::GetData(char* dest, int length) {
  if (length == -1) length = m_defaultLength;
  if (length <= 0 || length > m_half)
    raiseStorageError(ZARN_INTERNAL_ERROR, "CDoubleBuffering::GetData(): Illegal iDataLen!");
  if (m_end) return 0;
  // Strictly less: a request ending exactly at m_fill goes on to load the next half. With size
  // 1024 and requests of 384, the first is served here and the second, ending at 768, loads bytes
  // 512 to 1023.
  if (m_pos + length < m_fill) {
    std::memcpy(dest, m_buffer + m_pos, static_cast<std::size_t>(length));
    m_pos += length;
    return length;
  }
  // An earlier load reached the end of the file, so what remains up to m_fill is the last piece.
  if (m_stream.eof()) {
    m_end = true;
    const int rest = m_fill - m_pos;
    std::memcpy(dest, m_buffer + m_pos, static_cast<std::size_t>(rest));
    return rest;
  }
  if (m_lastLoaded == Half::First) {
    m_fill += read_into(m_buffer + m_half);
    if (m_fill < m_pos + length) {
      m_end = true;
      const int rest = m_fill - m_pos;
      std::memcpy(dest, m_buffer + m_pos, static_cast<std::size_t>(rest));
      return rest;
    }
    std::memcpy(dest, m_buffer + m_pos, static_cast<std::size_t>(length));
    m_pos += length;
    m_lastLoaded = Half::Second;
    return length;
  }
  // The second half was loaded last: the first half takes the next bytes and
  // the request wraps around the end of the buffer.
  m_fill = read_into(m_buffer);
  // With m_pos 768, length 384 and size 1024, newPos is 128: 256 bytes come from the end of the
  // buffer and 128 from its start.
  const int newPos = (m_pos + length) % m_size;
  const int tail = m_size - m_pos;
  std::memcpy(dest, m_buffer + m_pos, static_cast<std::size_t>(tail));
  if (m_fill < newPos) {
    m_end = true;
    std::memcpy(dest + tail, m_buffer, static_cast<std::size_t>(m_fill));
    return tail + m_fill;
  }
  std::memcpy(dest + tail, m_buffer, static_cast<std::size_t>(newPos));
  m_pos = newPos;
  m_lastLoaded = Half::First;
  return length;
}
