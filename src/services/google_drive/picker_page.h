// The picker page that the loop-back server shows in the system browser, what the page posts back, and
// how the server reads and answers one request.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace services::google_drive {

// A request, head and body together, is at most this long; it is received in pieces of at most 2 KiB.
inline constexpr std::size_t kMaxPickerRequest = 16'384;
inline constexpr std::size_t kPickerReadPiece = 2'048;
// At most this many picked items are fetched.
inline constexpr std::size_t kMaxPickedItems = 10;

struct PickedGoogleDriveItem {
  std::string id;
  std::string name;       // empty when absent
  std::string mime_type;  // "mimeType"; empty when absent
};

// The body that the page posts to /picked.
struct PickerSubmission {
  std::string nonce;
  bool cancelled = false;
  std::vector<PickedGoogleDriveItem> files;
};

// "nonce" required; "cancelled" false and "files" empty when absent; other keys skipped; a repeated key
// or a value of the wrong type makes the body invalid.
std::optional<PickerSubmission> read_picker_submission(std::string_view body);

// 1 to 256 bytes, each an ASCII letter, digit, ".", "-" or "_".
bool is_valid_drive_file_id(std::string_view id);
// The items with a valid id, in order, at most ten.
std::vector<PickedGoogleDriveItem> take_valid_picked_items(std::vector<PickedGoogleDriveItem> items);

// The page with the four values written into its script as JSON string literals; "encode_failed" when
// a value is not UTF-8 text.
std::expected<std::string, std::string> picker_page_html(std::string_view token, std::string_view key,
                                                         std::string_view app_id, std::string_view nonce);

// "HTTP/1.1 {status}" with Content-Type, "Cache-Control: no-store", Content-Length and
// "Connection: close", then the body.
std::string picker_response_text(std::string_view status, std::string_view content_type,
                                 std::string_view body);

// How far a request that is being received has come.
enum class RequestState {
  incomplete,  // read on
  complete,    // the head and the whole body it announces are here
  bad,         // answered 400: a Content-Length that is not a number, or a request over the limit
};
// `received` is what arrived so far (at most kMaxPickerRequest bytes); `size` is set to the request's
// whole length once the head is complete.
RequestState picker_request_state(std::string_view received, std::size_t& size);

// What one request leads to: the answer, and whether serving ends with it.
struct PickerAnswer {
  std::string status;
  std::string content_type;
  std::string body;  // the page carries the access token: zeroed when the answer is dropped

  PickerAnswer() = default;
  PickerAnswer(std::string status_line, std::string type, std::string text)
      : status(std::move(status_line)), content_type(std::move(type)), body(std::move(text)) {}
  PickerAnswer(PickerAnswer&&) noexcept = default;
  PickerAnswer& operator=(PickerAnswer&&) noexcept = default;
  ~PickerAnswer();
};
struct PickerCancelled {};
using PickerOutcome = std::variant<std::monostate, PickerCancelled, std::vector<PickedGoogleDriveItem>>;

struct PickerRouted {
  PickerAnswer answer;
  PickerOutcome outcome;  // monostate: keep serving
};

// Routes one complete request (as received, at most its computed size). `page` is the filled page.
PickerRouted route_picker_request(std::string_view request, std::string_view nonce, std::string_view page);
// The answer to a request that could not be read.
PickerAnswer picker_bad_request();

}  // namespace services::google_drive
