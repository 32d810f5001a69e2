#include "crc32.h"

#include <string>

#include <gtest/gtest.h>
#include <zlib.h>

#include "test_support.h"

namespace tarnwick {
namespace {

// The folding path must give zlib's values for every length around its block sizes (16 and 64
// bytes), at every alignment, and when the data arrives in pieces split anywhere.
TEST(Crc32Test, MatchesZlibForEveryLengthAlignmentAndSplit) {
  const std::string data = testing::make_content(70000, 11);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t length :
       {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 81, 127, 128, 129, 191, 192, 4096, 65537}) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      const auto expected = static_cast<std::uint32_t>(::crc32_z(0, bytes + offset, length));
      EXPECT_EQ(crc32_update(0, bytes + offset, length), expected) << length << " at " << offset;
      for (std::size_t split : {std::size_t{1}, length / 3, length - length / 5}) {
        if (split > length) continue;
        const std::uint32_t first = crc32_update(0, bytes + offset, split);
        EXPECT_EQ(crc32_update(first, bytes + offset + split, length - split), expected)
            << length << " at " << offset << " split " << split;
      }
    }
  }
  const std::string same(100000, '\xFF');
  EXPECT_EQ(crc32_update(0, same.data(), same.size()),
            static_cast<std::uint32_t>(
                ::crc32_z(0, reinterpret_cast<const unsigned char*>(same.data()), same.size())));
}

}  // namespace
}  // namespace tarnwick
