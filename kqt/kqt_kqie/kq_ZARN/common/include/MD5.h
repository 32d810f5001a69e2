// MD5 message digest (RFC 1321), the routines in the RFC's own shape: the
// caller owns the context and passes it to every call.
#pragma once

#include <cstdint>

struct MD5_CTX {
  std::uint32_t state[4];  // A, B, C, D
  std::uint32_t count[2];  // number of bits, modulo 2^64 (low word first)
  unsigned char buffer[64];
};

class MD5 {
 public:
  void MD5Init(MD5_CTX* context);
  void MD5Update(MD5_CTX* context, const unsigned char* input, std::uint32_t inputLen);
  // Writes the 16 digest bytes and wipes the context.
  void MD5Final(unsigned char digest[16], MD5_CTX* context);

 private:
  void MD5Transform(std::uint32_t state[4], const unsigned char block[64]);
  void Encode(unsigned char* output, const std::uint32_t* input, std::uint32_t len);
  void Decode(std::uint32_t* output, const unsigned char* input, std::uint32_t len);
  void MD5_memcpy(unsigned char* output, const unsigned char* input, std::uint32_t len);
  void MD5_memset(unsigned char* output, int value, std::uint32_t len);
};
