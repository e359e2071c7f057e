#include "services/google_drive/picker.h"

#include <array>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/runtime.h"
#include "base/secure.h"
#include "platform/secret_memory.h"
#include "services/browser.h"
#include "services/google_drive/config.h"
#include "services/google_drive/download.h"
#include "services/google_drive/token.h"
#include "services/microsoft/loopback_server.h"
#include "state/connect_generation.h"

namespace services::google_drive {
namespace {

// Pause between two accept attempts while nobody is connecting; it is also about how late a
// timeout or a cancel is noticed when idle.
constexpr std::chrono::milliseconds kPickerPoll{20};

std::unexpected<std::string> error(std::string_view code) {
  return std::unexpected(std::string(code));
}

// Reads one request in pieces until its head and the body it announces are here; nothing when it cannot
// be read (the peer closed, a receive failed or timed out, the request is malformed or too long).
std::optional<std::string> read_picker_request(platform::LoopbackConnection& connection) {
  std::string received;
  std::array<char, kPickerReadPiece> piece{};
  for (;;) {
    std::size_t size = 0;
    // The whole buffer is judged again after each piece. The first turn has an empty buffer, which
    // counts as incomplete.
    switch (picker_request_state(received, size)) {
      case RequestState::complete:
        // Cuts off bytes that came after the announced body, so that the body parsed later ends
        // where Content-Length says.
        received.resize(size);
        return received;
      case RequestState::bad:
        return std::nullopt;
      case RequestState::incomplete:
        break;
    }
    // An incomplete request is always shorter than kMaxPickerRequest, as picker_request_state
    // calls anything else bad or complete. So room is at least 1, and the buffer never grows past
    // the maximum.
    const std::size_t room = std::min(piece.size(), kMaxPickerRequest - received.size());
    auto n = connection.receive_once(std::span(piece.data(), room));
    if (!n) return std::nullopt;
    received.append(piece.data(), *n);
  }
}

void answer(platform::LoopbackConnection& connection, const PickerAnswer& reply) {
  std::string response = picker_response_text(reply.status, reply.content_type, reply.body);
  // A failed write changes nothing: the request has been judged.
  (void)connection.send_all(response);
  // The page's answer carries the access token.
  base::zeroize_string(response);
  connection.drain_and_close(kLoopbackDrainLimit);
}

// One entry of the "failed" list. The code is passed on as google_drive_fetch_file gave it.
std::string pick_failure(const PickedGoogleDriveItem& item, std::string_view code) {
  base::Json failure = base::Json::object();
  failure["id"] = item.id;
  failure["name"] = item.name;
  failure["code"] = code;
  return base::to_json_text(failure);
}

}  // namespace

std::expected<std::vector<PickedGoogleDriveItem>, std::string> serve_picker_page(
    platform::LoopbackListener listener, std::string nonce, std::string token, std::string key,
    std::string app_id, std::uint64_t snapshot, PickerTimes times) {
  auto page = picker_page_html(token, key, app_id, nonce);
  base::zeroize_string(token);
  auto finish = [&](std::expected<std::vector<PickedGoogleDriveItem>, std::string> outcome) {
    listener.close();
    if (page) base::zeroize_string(*page);
    return outcome;
  };
  if (!page) return finish(std::unexpected(std::move(page.error())));

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + times.wait;
  const auto& generation = state::google_connect_generation;
  if (generation.changed_since(snapshot)) return finish(error(kCancelled));
  const std::function<bool()> cancelled = [&] { return generation.changed_since(snapshot); };
  for (;;) {
    if (Clock::now() >= deadline) return finish(error("timeout"));
    auto accepted = listener.accept();
    if (!accepted) return finish(error("loopback_accept_failed"));
    if (!accepted->has_value()) {
      std::this_thread::sleep_for(kPickerPoll);
    } else {
      platform::LoopbackConnection connection = std::move(**accepted);
      accepted->reset();
      // The time covers the whole request and its answer; a disconnect ends it within one poll interval.
      connection.limit({.whole = times.connection_timeout, .stop = cancelled, .check_every = kPickerPoll});
      std::optional<std::string> request = read_picker_request(connection);
      if (!request) {
        answer(connection, picker_bad_request());
      } else {
        PickerRouted routed = route_picker_request(*request, nonce, *page);
        answer(connection, routed.answer);
        if (std::holds_alternative<PickerCancelled>(routed.outcome)) return finish(error(kCancelled));
        if (auto* items = std::get_if<std::vector<PickedGoogleDriveItem>>(&routed.outcome))
          return finish(std::move(*items));
      }
    }
    if (generation.changed_since(snapshot)) return finish(error(kCancelled));
  }
}

asio::awaitable<std::expected<std::string, std::string>> google_drive_pick(GoogleAuthStore& store) {
  GoogleDriveConfig config = google_drive_config();
  if (!google_drive_is_configured(config)) co_return error(kNotConfigured);
  auto token = co_await google_access_token(store);
  if (!token) co_return std::unexpected(std::move(token.error()));
  const std::uint64_t snapshot = store.generation().snapshot();
  base::WipeOnExit wipe_token(*token);

  auto listener = platform::LoopbackListener::bind_any_port();
  if (!listener) co_return error("loopback_bind_failed");
  auto port = listener->port();
  if (!port) co_return error("loopback_addr_failed");
  if (listener->set_nonblocking()) co_return error("loopback_nonblocking_failed");
  std::array<std::uint8_t, 24> random{};
  platform::fill_random(random);
  std::string nonce = base::base64url_encode(random);
  base::secure_zero(random.data(), random.size());

  // The page is plain http on this machine's own address, so it takes the launch without the scheme test.
  // Its nonce admits to a page that holds the access token: no other user may read it in an argument
  // list.
  std::string page_url = fmt::format("http://127.0.0.1:{}/picker?nonce={}", *port, nonce);
  std::optional<BrowserForward> forward = launch_browser_privately(page_url);
  base::zeroize_string(page_url);
  if (!forward) co_return error("open_browser_failed");
  std::optional<std::expected<std::vector<PickedGoogleDriveItem>, std::string>> picked;
  try {
    picked = co_await base::run_blocking([&] {
      return serve_picker_page(std::move(*listener), nonce, *token, config.picker_key, config.app_id,
                               snapshot);
    });
  } catch (...) {
    // A serving job that did not end normally is a pick that did not happen.
  }
  forward.reset();               // the browser has long since read the page, or never will
  base::zeroize_string(*token);  // each fetch takes a token of its own
  if (!picked) co_return error(kCancelled);
  if (!*picked) co_return std::unexpected(std::move(picked->error()));

  // The records are appended to the answer as they come: each may be over a hundred megabytes.
  std::string result = R"({"files":[)";
  std::string failed;
  bool first_file = true;
  for (const PickedGoogleDriveItem& item : take_valid_picked_items(std::move(**picked))) {
    auto fetched = co_await google_drive_fetch_file(item.id, store);
    if (fetched) {
      if (!first_file) result += ',';
      first_file = false;
      result += *fetched;
    } else {
      if (!failed.empty()) failed += ',';
      failed += pick_failure(item, fetched.error());
    }
  }
  result += R"(],"failed":[)";
  result += failed;
  result += "]}";
  co_return result;
}

asio::awaitable<std::expected<std::string, std::string>> google_drive_pick() {
  auto result = co_await google_drive_pick(google_auth_store());
  co_return result;
}

}  // namespace services::google_drive
