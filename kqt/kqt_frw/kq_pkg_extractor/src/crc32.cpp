#include "crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tarnwick {
namespace {

#if defined(__x86_64__)

// Folding constants of the bit-reflected polynomial 0x104C11DB7: x^(4*128+32) and x^(4*128-32)
// mod P to fold 512 bits ahead, x^(128+32) and x^(128-32) mod P to fold 128 bits ahead, x^64
// mod P to fold 64 bits down to 32, then P and the Barrett constant floor(x^64 / P).
constexpr std::uint64_t kFold512Low = 0x154442bd4, kFold512High = 0x1c6e41596;
constexpr std::uint64_t kFold128Low = 0x1751997d0, kFold128High = 0x0ccaa009e;
constexpr std::uint64_t kFold64 = 0x163cd6124;
constexpr std::uint64_t kPolynomial = 0x1db710641, kBarrett = 0x1f7011641;

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i acc, __m128i keys,
                                                             __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(acc, keys, 0x00);
  const __m128i high = _mm_clmulepi64_si128(acc, keys, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// The inverted CRC state over `len` bytes, a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t fold_blocks(std::uint32_t state,
                                                                   const unsigned char* p,
                                                                   std::size_t len) {
  const auto load = [](const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  __m128i a0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i a1 = load(p + 16), a2 = load(p + 32), a3 = load(p + 48);
  p += 64;
  len -= 64;
  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(kFold512High), static_cast<long long>(kFold512Low));
  for (; len >= 64; p += 64, len -= 64) {
    a0 = fold(a0, k512, load(p));
    a1 = fold(a1, k512, load(p + 16));
    a2 = fold(a2, k512, load(p + 32));
    a3 = fold(a3, k512, load(p + 48));
  }
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(kFold128High), static_cast<long long>(kFold128Low));
  __m128i acc = fold(a0, k128, a1);
  acc = fold(acc, k128, a2);
  acc = fold(acc, k128, a3);
  for (; len >= 16; p += 16, len -= 16) acc = fold(acc, k128, load(p));

  // 128 bits to 64, then to 32 bits plus a remainder, then Barrett reduction.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i t = _mm_clmulepi64_si128(acc, k128, 0x10);
  acc = _mm_xor_si128(_mm_srli_si128(acc, 8), t);
  t = _mm_srli_si128(acc, 4);
  acc = _mm_and_si128(acc, low32);
  acc = _mm_clmulepi64_si128(acc, _mm_cvtsi64_si128(static_cast<long long>(kFold64)), 0x00);
  acc = _mm_xor_si128(acc, t);
  const __m128i poly =
      _mm_set_epi64x(static_cast<long long>(kBarrett), static_cast<long long>(kPolynomial));
  t = _mm_and_si128(acc, low32);
  t = _mm_clmulepi64_si128(t, poly, 0x10);
  t = _mm_and_si128(t, low32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  acc = _mm_xor_si128(acc, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(acc, 1));
}

bool has_carryless_multiply() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#endif

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t len) {
  auto* p = static_cast<const unsigned char*>(data);
#if defined(__x86_64__)
  if (len >= 64 && has_carryless_multiply()) {
    const std::size_t folded = len & ~std::size_t{15};
    crc = ~fold_blocks(~crc, p, folded);
    p += folded;
    len -= folded;
  }
#endif
  return len == 0 ? crc : static_cast<std::uint32_t>(::crc32_z(crc, p, len));
}

}  // namespace tarnwick
