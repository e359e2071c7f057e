// What reaches the Google Drive code from outside: requests to the picker port, the picker's
// submission, the hand-off line, the callback URL and Google's replies. Any bytes must be refused or
// read into values that keep the readers' promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "services/google_drive/download.h"
#include "services/google_drive/oauth_handoff.h"
#include "services/google_drive/picker_page.h"
#include "services/google_drive/sign_in.h"

namespace {

constexpr std::string_view kNonce = "NONCE";

bool is_picker_status(std::string_view status) {
  return status == "200 OK" || status == "400 Bad Request" || status == "403 Forbidden" ||
         status == "404 Not Found";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace services::google_drive;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  std::size_t request_size = 0;
  std::string_view received = text.substr(0, kMaxPickerRequest);
  if (picker_request_state(received, request_size) == RequestState::complete) {
    if (request_size > received.size() || request_size > kMaxPickerRequest) std::abort();
    PickerRouted routed = route_picker_request(received.substr(0, request_size), kNonce, "page");
    if (!is_picker_status(routed.answer.status)) std::abort();
    // Serving ends only on the right nonce, which is answered 200.
    if (!std::holds_alternative<std::monostate>(routed.outcome) && routed.answer.status != "200 OK")
      std::abort();
  }

  if (auto submission = read_picker_submission(text)) {
    for (const auto& item : take_valid_picked_items(submission->files)) {
      if (!is_valid_drive_file_id(item.id)) std::abort();
    }
  }

  if (auto message = services::read_oauth_handoff_message(text)) {
    std::string line = services::write_oauth_handoff_message(*message);
    auto again = services::read_oauth_handoff_message(line);
    if (!again || again->nonce != message->nonce || again->url != message->url) {
      // Only text that is not UTF-8 changes on the way out, and the reader refuses such text.
      std::abort();
    }
  }

  if (auto code = check_google_callback(text, "com.googleusercontent.apps.1-x", "S")) {
    if (code->empty() || code->size() > kMaxAuthorizationCode) std::abort();
  }
  (void)read_drive_file_meta(text);
  (void)account_from_about(text);
  return 0;
}
