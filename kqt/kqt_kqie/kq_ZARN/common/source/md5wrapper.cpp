/*
 * Computes MD5 digests of strings and files and returns them as 32 lower-case hex digits. Each
 * computation runs init, update and final in that order on a context local to the call, then hands
 * the 16 digest bytes to the hex conversion. A file that cannot be opened or read to its end
 * yields "-1", which cannot be mistaken for a digest because of its length.
 */
#include "md5wrapper.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "MD5.h"

md5wrapper::md5wrapper() : md5(new MD5) {}

md5wrapper::~md5wrapper() { delete md5; }

std::string md5wrapper::hashit(std::string text) {
  MD5_CTX ctx;
  md5->MD5Init(&ctx);
  md5->MD5Update(&ctx, reinterpret_cast<const unsigned char*>(text.data()),
                 static_cast<std::uint32_t>(text.size()));
  unsigned char digest[16];
  md5->MD5Final(digest, &ctx);
  return convToString(digest);
}

std::string md5wrapper::getHashFromString(std::string text) { return hashit(std::move(text)); }

std::string md5wrapper::getHashFromFile(std::string filename) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(filename.c_str(), "rbe"), &std::fclose);
  if (!file) return "-1";
  // A larger stream buffer than the 1024-byte blocks keeps system calls few.
  std::setvbuf(file.get(), nullptr, _IOFBF, 64 * 1024);
  MD5_CTX ctx;
  md5->MD5Init(&ctx);
  unsigned char block[1024];
  std::size_t got;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0)
    md5->MD5Update(&ctx, block, static_cast<std::uint32_t>(got));
  // A read that fails half-way would give the digest of a shorter file.
  if (std::ferror(file.get())) return "-1";
  unsigned char digest[16];
  md5->MD5Final(digest, &ctx);
  return convToString(digest);
}

std::string md5wrapper::convToString(const unsigned char* bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (int i = 0; i < 16; ++i) {
    // The high four bits go first, so 0xA5 picks digits 10 and 5 and gives "a5".
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xF]);
  }
  return out;
}
