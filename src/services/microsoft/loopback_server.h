// The loop-back server that receives a sign-in redirect from the system browser, and the small routines
// that the other loop-back listeners share with it (reading a request line, comparing secrets).
//
// The server answers every request with a small HTML page and ends with the authorization code or an
// error text after the first request to "/callback", when its wait runs out, or when the user
// disconnects (the connect generation moves on).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/loopback.h"
#include "state/connect_generation.h"

namespace services {

// How long a sign-in waits for its redirect.
inline constexpr std::chrono::milliseconds kOAuthLoopbackWait{180'000};
// How long each accepted connection may take, its receive, its answer and the drain together.
inline constexpr std::chrono::milliseconds kLoopbackConnectionTimeout{2'000};
// Only what one receive of this many bytes returns is examined.
inline constexpr std::size_t kLoopbackReceiveSize = 8192;
// At most this much of what a request sends beyond that is read and dropped after the answer, so that
// the page reaches the browser whole.
inline constexpr std::size_t kLoopbackDrainLimit = 1 << 20;
// The pause between two accept attempts while nothing is waiting.
inline constexpr std::chrono::milliseconds kLoopbackPollInterval{20};

// The error texts the server ends with.
inline constexpr std::string_view kLoopbackTimeout = "timeout";
inline constexpr std::string_view kLoopbackAcceptFailed = "loopback_accept_failed";
inline constexpr std::string_view kLoopbackCancelled = "cancelled";
inline constexpr std::string_view kLoopbackStateMismatch = "state_mismatch";
inline constexpr std::string_view kLoopbackOAuthError = "oauth_error";
inline constexpr std::string_view kLoopbackMissingCode = "missing_code";

// The text up to the first line feed, without it and without one carriage return right before it; the
// whole text when it holds no line feed; nothing for an empty text.
std::optional<std::string_view> first_request_line(std::string_view text);

// The method and the target of a request line: its first two pieces between runs of white space
// (Unicode White_Space), each empty when missing.
struct RequestLine {
  std::string_view method;
  std::string_view target;
};
RequestLine split_request_line(std::string_view line);

// True when both byte strings have the same length and the same bytes. For equal lengths every byte is
// compared, so the time taken does not tell where two strings differ; unequal lengths answer at once.
bool constant_time_equal(std::string_view a, std::string_view b);

// One complete HTTP/1.1 response carrying a small page that shows `message` as it is (no escaping):
// `status` is a status line such as "404 Not Found".
std::string html_page_response(std::string_view status, std::string_view message);
// Writes that response to the connection; a write error is ignored.
void write_html_page(platform::LoopbackConnection& connection, std::string_view status,
                     std::string_view message);

// The code, or one of the error texts above.
using LoopbackOutcome = std::expected<std::string, std::string>;

// What the server answers to one received request: the page, and the outcome when the request ends the
// server (nothing keeps it waiting).
struct CallbackAnswer {
  std::string_view status;
  std::string_view message;
  std::optional<LoopbackOutcome> outcome;
};

// Judges the bytes of one receive against the state that was sent in the authorization request.
CallbackAnswer answer_oauth_callback(std::string_view received, std::string_view expected_state);

struct LoopbackTimes {
  std::chrono::milliseconds wait = kOAuthLoopbackWait;
  std::chrono::milliseconds connection_timeout = kLoopbackConnectionTimeout;
};

// Serves `listener` (already non-blocking) on the calling thread, a thread of the blocking pool, one
// connection after another, until the first request to "/callback", the end of the wait, or a change of
// `generation` from `snapshot` ("cancelled", seen within one poll interval, also while a connection is
// served). Every accepted connection is closed, and the listener is closed when the server ends.
LoopbackOutcome serve_oauth_loopback(platform::LoopbackListener listener, std::string expected_state,
                                     const state::ConnectGeneration& generation, std::uint64_t snapshot,
                                     LoopbackTimes times = {});

// The wait of a sign-in's loop-back server: 180 seconds. Test builds take another from
// BRIMLA_TEST_LOOPBACK_WAIT_MS (milliseconds) when it is set.
std::chrono::milliseconds oauth_loopback_wait();

}  // namespace services
