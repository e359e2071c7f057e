/*
 * Runs the Brotli library over whole buffers in single calls. Compression allocates the library's
 * worst-case size and trims the result; decompression allocates exactly the announced size and
 * accepts only a stream that fills it and uses up the input.
 */
#include "base/brotli.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

namespace base {

std::optional<std::vector<std::uint8_t>> brotli_compress(std::span<const std::uint8_t> data,
                                                         const BrotliOptions& options) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
  if (out.empty()) return std::nullopt;  // the bound overflowed
  // Goes in as the room available and comes back as the number of bytes written.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(options.quality, options.window_bits, BROTLI_MODE_GENERIC, data.size(),
                             data.data(), &size, out.data())) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed,
                                             std::size_t decoded_size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  // The announced size is allocated before any input is decoded, so the caller has to keep it
  // within reason.
  std::string out(decoded_size, '\0');
  const std::uint8_t* next_in = compressed.data();
  std::size_t available_in = compressed.size();
  auto* next_out = reinterpret_cast<std::uint8_t*>(out.data());
  std::size_t available_out = out.size();
  BrotliDecoderResult result =
      BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
  // Released before the result is judged, so neither return below leaks it.
  BrotliDecoderDestroyInstance(state);
  // A stream that decodes to more bytes than announced stops with output still pending.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0 || available_out != 0) return std::nullopt;
  return out;
}

}  // namespace base
