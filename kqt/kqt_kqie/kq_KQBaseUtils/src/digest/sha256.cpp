/*
 * Computes SHA-256 over data that arrives in pieces of any size. Sha256 collects bytes until it
 * has 64-byte blocks and passes these to the accelerated compressor, falling back to the portable
 * one when that reports it cannot run; both update the same eight-word state and must give equal
 * results. The sequence is update any number of times, then digest or hex_digest once, then reset
 * before a new message.
 */
#include "sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kqt {

const std::array<std::uint32_t, 8> kSha256Initial = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

const std::array<std::uint32_t, 64> kSha256Rounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// Valid for n from 1 to 31; with 0 the left shift by 32 would be undefined.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress_one(std::uint32_t* state, const unsigned char* p) {
  std::uint32_t w[64];
  // Words are read big-endian whatever the host order: 61 62 63 80 becomes 0x61626380. Widening to
  // 32 bits unsigned before the shift keeps a high first byte from overflowing int.
  for (int i = 0; i < 16; ++i)
    w[i] = (std::uint32_t{p[4 * i]} << 24) | (std::uint32_t{p[4 * i + 1]} << 16) |
           (std::uint32_t{p[4 * i + 2]} << 8) | std::uint32_t{p[4 * i + 3]};
  // Each further word depends on those 2, 7, 15 and 16 places back; the sums wrap modulo 2^32 by
  // design.
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5],
                g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                       kSha256Rounds[i] + w[i];
    std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move down one place, so they must be assigned from h upwards or old values
    // would be lost.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the block's result to the earlier state chains the blocks together.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

#if defined(__x86_64__) || defined(__i386__)

bool has_sha_extensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Both queries return 0 when the processor lacks the leaf, which counts as no support.
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  const bool sse41 = (ecx & (1u << 19)) != 0;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = (ebx & (1u << 29)) != 0;
  return ssse3 && sse41 && sha;
}

// Four rounds on the message words `msg` (W[i..i+3]) with constants K[i..i+3].
__attribute__((target("sha,sse4.1,ssse3"))) inline void four_rounds(__m128i& abef, __m128i& cdgh,
                                                                    __m128i msg,
                                                                    const std::uint32_t* k) {
  // Each instruction does two rounds with the two low lanes of sum; the shuffle then brings the
  // upper two down. After two rounds the old ABEF is the new CDGH, so the results go to the
  // registers in turn.
  __m128i sum = _mm_add_epi32(msg, _mm_loadu_si128(reinterpret_cast<const __m128i*>(k)));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, sum);
  sum = _mm_shuffle_epi32(sum, 0x0E);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, sum);
}

__attribute__((target("sha,sse4.1,ssse3"))) void compress_sha_ni(std::uint32_t* state,
                                                                 const unsigned char* p,
                                                                 std::size_t count) {
  // Reverses the bytes within each 32-bit lane, the vector form of the big-endian load.
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  // The state as the instructions want it: A B E F and C D G H.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
  __m128i cdgh =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
  // From high lane to low, tmp holds C D A B and cdgh holds E F G H. The shift picks A B E F, and
  // the blend below leaves C D G H.
  __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
  cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);
  for (; count > 0; --count, p += 64) {
    const __m128i abef_before = abef;
    const __m128i cdgh_before = cdgh;
    __m128i w[4];
    for (int i = 0; i < 4; ++i)
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)),
                              byte_swap);
    for (int g = 0; g < 16; ++g) {
      four_rounds(abef, cdgh, w[g % 4], kSha256Rounds.data() + 4 * g);
      // w is a ring of four vectors. Group 5 uses w[1] and then replaces it with W[36..39] for
      // group 9; group 11 produces W[60..63], so later groups need no new words.
      if (g < 12) {
        // W[4g+16 .. 4g+19] from W[4g ..], W[4g+4 ..], W[4g+8 ..] and W[4g+12 ..].
        __m128i next = _mm_sha256msg1_epu32(w[g % 4], w[(g + 1) % 4]);
        // Adds W[4g+9 .. 4g+12], the words seven places back.
        next = _mm_add_epi32(next, _mm_alignr_epi8(w[(g + 3) % 4], w[(g + 2) % 4], 4));
        w[g % 4] = _mm_sha256msg2_epu32(next, w[(g + 3) % 4]);
      }
    }
    abef = _mm_add_epi32(abef, abef_before);
    cdgh = _mm_add_epi32(cdgh, cdgh_before);
  }
  // Undoes the lane order from the start, so the state is stored as A to H again.
  tmp = _mm_shuffle_epi32(abef, 0x1B);
  cdgh = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(tmp, cdgh, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}

#endif

}  // namespace

void sha256_compress_portable(std::uint32_t h[8], const unsigned char* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) compress_one(h, blocks);
}

bool sha256_compress_accelerated(std::uint32_t h[8], const unsigned char* blocks,
                                 std::size_t count) {
#if defined(__x86_64__) || defined(__i386__)
  // The processor is queried once, on the first call.
  static const bool available = has_sha_extensions();
  if (available) {
    compress_sha_ni(h, blocks, count);
    return true;
  }
#else
  (void)h;
  (void)blocks;
  (void)count;
#endif
  // The state is untouched here, so the caller can run the portable version on it.
  return false;
}

Sha256::Sha256() : h_(kSha256Initial) {}

void Sha256::reset() {
  h_ = kSha256Initial;
  buf_len_ = 0;
  total_ = 0;
}

void Sha256::blocks(const unsigned char* p, std::size_t count) {
  if (count == 0) return;
  if (!sha256_compress_accelerated(h_.data(), p, count))
    sha256_compress_portable(h_.data(), p, count);
}

void Sha256::update(const void* data, std::size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  // Counts message bytes only; the padding added by digest bypasses it.
  total_ += len;
  // With 60 bytes held and 140 arriving, 4 complete the buffer, 128 are hashed directly and 8 are
  // kept. Between calls the buffer holds fewer than 64 bytes.
  if (buf_len_ > 0) {
    std::size_t n = std::min(len, buf_.size() - buf_len_);
    std::memcpy(buf_.data() + buf_len_, p, n);
    buf_len_ += n;
    p += n;
    len -= n;
    if (buf_len_ < buf_.size()) return;
    blocks(buf_.data(), 1);
    buf_len_ = 0;
  }
  // Whole blocks straight from the caller's bytes.
  const std::size_t whole = len / buf_.size();
  blocks(p, whole);
  p += whole * buf_.size();
  len -= whole * buf_.size();
  std::memcpy(buf_.data(), p, len);
  buf_len_ = len;
}

void Sha256::digest(unsigned char out[32]) {
  // The message length in bits, which closes the padding.
  const std::uint64_t bits = total_ * 8;
  buf_[buf_len_++] = 0x80;
  // The last eight bytes are reserved for the length. With 55 bytes held the marker ends at 56 and
  // all fits; with 56 it ends at 57, so this block is zero-filled and another follows.
  if (buf_len_ > 56) {
    std::memset(buf_.data() + buf_len_, 0, buf_.size() - buf_len_);
    blocks(buf_.data(), 1);
    buf_len_ = 0;
  }
  std::memset(buf_.data() + buf_len_, 0, 56 - buf_len_);
  // Big-endian: a 3-byte message has 24 bits and ends in 0x18.
  for (int i = 0; i < 8; ++i) buf_[56 + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  blocks(buf_.data(), 1);
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<unsigned char>(h_[i] >> 24);
    out[4 * i + 1] = static_cast<unsigned char>(h_[i] >> 16);
    out[4 * i + 2] = static_cast<unsigned char>(h_[i] >> 8);
    out[4 * i + 3] = static_cast<unsigned char>(h_[i]);
  }
  buf_len_ = 0;
}

std::string Sha256::hex_digest() {
  unsigned char bytes[32];
  // Finishes the hash just as digest does, so reset is needed afterwards here too.
  digest(bytes);
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

}  // namespace kqt
