// Brotli compression of whole buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace base {

struct BrotliOptions {
  int quality = 11;      // 0 (fastest) to 11 (smallest)
  int window_bits = 24;  // 10 to 24: the sliding window is 2^bits - 16 bytes
};

// Nothing only when the encoder fails (out of memory).
std::optional<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> data,
                                                         const BrotliOptions& options = {});

// Decodes a whole stream whose decoded size is known in advance. Nothing when the stream is damaged,
// truncated, followed by extra bytes, or decodes to any other size.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed,
                                             std::size_t decoded_size);

}  // namespace base
