/*
 * Compresses with Brotli and decompresses again, where the caller announces the exact decompressed
 * size and any mismatch or incomplete stream gives nullopt.
 */
#include "base/brotli.h"

#include <gtest/gtest.h>

namespace base {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Brotli, RoundTripsAndRefusesDamagedStreams) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of the page\n";
  // The empty input must survive too: it packs to a real stream and comes back as an empty string,
  // not as nullopt.
  for (std::string_view input : {std::string_view(), std::string_view(text)}) {
    auto packed = brotli_compress(bytes(input), {.quality = 5, .window_bits = 22});
    ASSERT_TRUE(packed.has_value());
    EXPECT_EQ(brotli_decompress(*packed, input.size()), std::string(input));
  }

  auto packed = *brotli_compress(bytes(text));
  EXPECT_LT(packed.size(), text.size() / 4);
  EXPECT_EQ(brotli_decompress(packed, text.size() - 1), std::nullopt) << "longer than announced";
  EXPECT_EQ(brotli_decompress(packed, text.size() + 1), std::nullopt) << "shorter than announced";
  auto truncated = std::span(packed).first(packed.size() - 1);
  EXPECT_EQ(brotli_decompress(truncated, text.size()), std::nullopt);
  auto trailing = packed;
  trailing.push_back(0);
  EXPECT_EQ(brotli_decompress(trailing, text.size()), std::nullopt);
  auto damaged = packed;
  damaged[damaged.size() / 2] ^= 0x55;
  // Brotli carries no checksum, so a flipped byte may still decode to something. Only getting the
  // original text back is ruled out; nullopt and other text both pass.
  EXPECT_NE(brotli_decompress(damaged, text.size()), text);
}

}  // namespace
}  // namespace base
