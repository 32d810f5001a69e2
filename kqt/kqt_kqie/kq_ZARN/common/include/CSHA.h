// SHA-256 of a text or of a file as 64 lower-case hexadecimal characters, and
// the double-buffered reader that feeds it from a file.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "sha256.h"

class CSHA {
 public:
  // The FIPS 180-4 initial hash values and round constants.
  static const std::array<std::uint32_t, 8>& sm_H256;
  static const std::array<std::uint32_t, 64>& sm_K256;

  CSHA();
  void Reset();
  // Refusals are raised as the storage client's StorageError with their cause: 33 (a file that
  // could not be opened or read), else 31 (a call the digest cannot take).
  // A negative length is refused.
  void AddData(const unsigned char* data, int length);
  // Writes the 32 digest bytes and starts a new computation. Refused when no
  // AddData came since the last reset.
  void FinalDigest(unsigned char digest[32]);
  // The digest of a file's bytes; an empty file gives the digest of empty
  // input. A file that does not open or cannot be read to its end is refused (33).
  void DigestFile(const std::string& path, unsigned char digest[32]);
  // isFile: `text` names a file to digest, else its own bytes are digested.
  // `output` receives 64 hexadecimal characters and a NUL (65 bytes).
  void CalculateSHA256(const std::string& text, bool isFile, char* output);

  static void Char2Hex(unsigned char ch, char* hex);  // 2 characters and a NUL
  static void Binary2Hex(const unsigned char* bytes, int count, std::string& out);
  static bool Hex2Char(const char* hex, unsigned char& ch);  // "0"-"9", "A"-"F" only
  static bool Hex2Binary(const char* hex, unsigned char* bytes, int count);

 private:
  bool m_dataAdded = false;
  kqt::Sha256 m_core;
};

// Hands out the bytes of an open input stream in pieces through one buffer
// split into two halves, loading one half while the other is still read.
class CDoubleBuffering {
 public:
  // Refusals are raised as StorageError with their cause (33 for a stream
  // that is not open or not good, else 31).
  CDoubleBuffering(std::ifstream& stream, char* buffer, int size, int defaultLength);
  // Copies up to `length` bytes (-1: the default length) into `dest`;
  // fewer only at the end of the file, 0 once the end was reached.
  int GetData(char* dest, int length = -1);

 private:
  enum class Half { First, Second };

  std::ifstream& m_stream;
  char* m_buffer;
  int m_size;
  int m_half;
  int m_defaultLength;
  int m_pos = 0;
  int m_fill = 0;
  Half m_lastLoaded = Half::First;
  bool m_end = false;

  int read_into(char* where);
};
