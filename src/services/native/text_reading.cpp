#include "services/native/text_reading.h"

#include "base/base64.h"
#include "base/runtime.h"

namespace services {
namespace {

// What both commands answer once their argument has been checked: the error for an oversized text, the
// error for bad Base64, or "failed", since there is nothing on this platform to read the decoded file.
std::string check_file_argument(std::string_view base64, std::size_t limit, std::string_view bad_data) {
  if (base64.size() > limit) return "too large";
  if (!base::base64_decode(base64)) return std::string(bad_data);
  return "failed";
}

}  // namespace

// Decoding a large argument takes a while: it runs on the blocking pool, never on a task worker.
asio::awaitable<std::expected<void, std::string>> read_text(std::string_view image_base64) {
  std::string error = co_await base::run_blocking(
      [image_base64] { return check_file_argument(image_base64, kMaxImageBase64Bytes, "bad image"); });
  co_return std::unexpected(std::move(error));
}

asio::awaitable<std::expected<void, std::string>> read_pdf(std::string_view pdf_base64) {
  std::string error = co_await base::run_blocking(
      [pdf_base64] { return check_file_argument(pdf_base64, kMaxPdfBase64Bytes, "bad pdf"); });
  co_return std::unexpected(std::move(error));
}

}  // namespace services
