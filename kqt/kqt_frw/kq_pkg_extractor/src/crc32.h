// CRC-32 of zip members (the polynomial of zlib's crc32), fed incrementally.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnwick {

// The CRC-32 of `crc`'s data followed by `len` bytes at `data`; start with 0. Gives zlib's crc32
// values. On processors with carry-less multiplication it folds 64 bytes per step, several times
// faster than table lookups: checking a member's CRC then costs far less than writing it.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t len);

}  // namespace tarnwick
