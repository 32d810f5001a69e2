// SHA-256 (FIPS 180-4), fed incrementally so files are digested as streams.
// One core for the front end's package report and the storage client's
// digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kqt {

// The eight initial hash values and the 64 round constants of FIPS 180-4.
extern const std::array<std::uint32_t, 8> kSha256Initial;
extern const std::array<std::uint32_t, 64> kSha256Rounds;

// The compression function over `count` whole 64-byte blocks. The portable
// form runs everywhere; the accelerated form uses the processor's SHA
// extensions and returns false, touching nothing, where it has none. Sha256
// takes the accelerated form when it can.
void sha256_compress_portable(std::uint32_t h[8], const unsigned char* blocks, std::size_t count);
bool sha256_compress_accelerated(std::uint32_t h[8], const unsigned char* blocks,
                                 std::size_t count);

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t len);
  // The 32 digest bytes; ends the computation (start again with reset()).
  void digest(unsigned char out[32]);
  // The digest as 64 lower-case hexadecimal digits; ends the computation.
  std::string hex_digest();
  void reset();

 private:
  void blocks(const unsigned char* p, std::size_t count);

  std::array<std::uint32_t, 8> h_;
  std::array<unsigned char, 64> buf_{};
  std::size_t buf_len_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace kqt

namespace tarnwick {
using kqt::Sha256;
}  // namespace tarnwick
