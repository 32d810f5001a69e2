// SHA-256 (FIPS 180-4), fed incrementally so files are digested as streams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnwick {

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t len);
    // The digest as 64 lower-case hexadecimal digits; ends the computation.
    std::string hex_digest();

private:
    void block(const unsigned char* p);

    std::array<std::uint32_t, 8> h_;
    std::array<unsigned char, 64> buf_{};
    std::size_t buf_len_ = 0;
    std::uint64_t total_ = 0;
};

} // namespace tarnwick
