// Both directions of the signing helper's pipe. The helper accepts a request exactly when it is the
// request the parent would write for its mode, name and challenge; the parent takes an answer exactly
// when the stream holds 32 bytes and then ends, however the writes were cut into pieces.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <thread>

#include "base/utf8.h"
#include "platform/process.h"
#include "vault/hello_sign.h"
#include "vault/win_sign_child.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_request(std::span<const std::uint8_t> bytes) {
  auto request = vault::read_sign_request(bytes);
  const bool plausible =
      bytes.size() >= 2 && bytes.size() == bytes[1] + 34u && bytes[0] <= 1 && bytes[1] >= 1 &&
      bytes[1] <= vault::kMaxSignNameBytes &&
      base::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(bytes.data() + 2), bytes[1]));
  check(request.has_value() == plausible);
  if (!request) return;
  auto again = vault::hello_sign_request(request->mode, request->name, request->challenge);
  check(again && std::ranges::equal(*again, bytes));
}

// The answer written in pieces whose sizes the input's first byte picks; the parent reads the other end.
void check_answer(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > 4096) return;
  const std::size_t piece = 1 + bytes[0] % 40;
  auto answer = bytes.subspan(1);
  auto pipe = platform::make_pipe();
  check(pipe.has_value());
  std::thread writer([&] {
    for (std::size_t at = 0; at < answer.size(); at += piece) {
      if (!platform::write_all_to_handle(pipe->write.get(),
                                         answer.subspan(at, std::min(piece, answer.size() - at))))
        break;
    }
    pipe->write.reset();
  });
  std::array<std::uint8_t, vault::kWrapAnswerSize> secret{};
  const bool complete = vault::read_sign_answer(pipe->read.get(), secret);
  pipe->read.reset();
  writer.join();
  check(complete == (answer.size() == vault::kWrapAnswerSize));
  if (complete) check(std::ranges::equal(secret, answer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  check_request(bytes);
  check_answer(bytes);
  return 0;
}
