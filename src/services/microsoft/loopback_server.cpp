/*
 * Waits on a local port for the browser's sign-in redirect and turns it into an authorization code
 * or an error text. One loop accepts connections in turn; each is read once, judged by
 * answer_oauth_callback, answered with a page, drained and closed. The judgement returns the page
 * and an optional outcome, and only a present outcome ends the loop. Deadline and connect
 * generation are tested around connections, and the generation also cuts a running one short.
 * Buffers that held the request are wiped because it carries the code.
 */
#include "services/microsoft/loopback_server.h"

#include <array>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "base/secure.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"

namespace services {
namespace {

constexpr std::string_view kPageHead =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brimla</title><style>body{font-family:"
    "-apple-system,Segoe UI,sans-serif;padding:48px;text-align:center;color:#222;}</style></head><body><p>";
constexpr std::string_view kPageTail = "</p></body></html>";

constexpr std::string_view kMethodNotAllowed = "405 Method Not Allowed";
constexpr std::string_view kBadRequest = "400 Bad Request";
constexpr std::string_view kNotFound = "404 Not Found";
constexpr std::string_view kOk = "200 OK";

// The pieces of `line` between runs of white space, at most `count` of them.
std::vector<std::string_view> split_white_space(std::string_view line, std::size_t count) {
  std::vector<std::string_view> pieces;
  // Stops once enough pieces are found, so the rest of the line is not examined: "GET
  // /callback?code=x HTTP/1.1" with a count of 2 gives "GET" and "/callback?code=x". The pieces
  // point into the caller's text.
  while (pieces.size() < count) {
    while (std::size_t n = base::white_space_at(line)) line.remove_prefix(n);
    if (line.empty()) break;
    std::size_t end = 0;
    while (end < line.size() && base::white_space_at(line.substr(end)) == 0) ++end;
    pieces.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return pieces;
}

// The empty outcome keeps the loop running, so a stray browser request such as "/favicon.ico" gets
// its page without using up the sign-in.
CallbackAnswer keep_waiting(std::string_view status, std::string_view message) {
  return {status, message, std::nullopt};
}

// An error is an outcome too: the optional is filled either way, which is what stops the loop.
// Status and message are kept as views, so pass constants here, never text taken from the request,
// which is wiped before the page is written.
CallbackAnswer end_with(std::string_view status, std::string_view message, LoopbackOutcome outcome) {
  return {status, message, std::move(outcome)};
}

// Handles one accepted connection: the outcome when its request ends the server. The connection's time
// covers its whole request and answer, and a disconnect ends it within one poll interval.
std::optional<LoopbackOutcome> serve_connection(platform::LoopbackConnection& connection,
                                                std::string_view expected_state,
                                                std::chrono::milliseconds timeout,
                                                const std::function<bool()>& cancelled) {
  connection.limit({.whole = timeout, .stop = cancelled, .check_every = kLoopbackPollInterval});
  // Zeroed for each connection, and again afterwards: a request carries the authorization code.
  std::array<char, kLoopbackReceiveSize> buffer{};
  std::optional<std::size_t> received = connection.receive_once(buffer);
  // No page is sent, and the caller goes back to waiting unless the generation has changed.
  if (!received) return std::nullopt;
  CallbackAnswer answer = answer_oauth_callback(std::string_view(buffer.data(), *received), expected_state);
  // The answer holds constants and its own strings, nothing that points into the buffer, so the
  // wipe can come before the slower sending.
  base::secure_zero(buffer.data(), buffer.size());
  write_html_page(connection, answer.status, answer.message);
  // Closing a TCP socket with unread input can reset the connection and cost the browser the page.
  connection.drain_and_close(kLoopbackDrainLimit);
  return std::move(answer.outcome);
}

}  // namespace

std::optional<std::string_view> first_request_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return text;
  std::string_view line = text.substr(0, feed);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

RequestLine split_request_line(std::string_view line) {
  std::vector<std::string_view> pieces = split_white_space(line, 2);
  return {pieces.size() > 0 ? pieces[0] : std::string_view(),
          pieces.size() > 1 ? pieces[1] : std::string_view()};
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string html_page_response(std::string_view status, std::string_view message) {
  // Counted in bytes, as Content-Length demands, and over exactly the three parts that form the
  // body below; a part added there must be added here.
  const std::size_t length = kPageHead.size() + message.size() + kPageTail.size();
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n"
      "{}{}{}",
      status, length, kPageHead, message, kPageTail);
}

void write_html_page(platform::LoopbackConnection& connection, std::string_view status,
                     std::string_view message) {
  (void)connection.send_all(html_page_response(status, message));
}

// The order of the checks matters. Until the path matches, a request is merely refused and the
// wait goes on; from the state check onward each branch ends the server.
CallbackAnswer answer_oauth_callback(std::string_view received, std::string_view expected_state) {
  // The decoded copy of the request carries the authorization code too.
  std::string text = base::utf8_replace_invalid(received);
  // Wipes on each return path. The line, method and target are views into this text, so it must
  // stay unchanged while they are in use.
  base::WipeOnExit wipe_text(text);
  std::string_view line = first_request_line(text).value_or(std::string_view());
  auto [method, target] = split_request_line(line);
  if (method != "GET") return keep_waiting(kMethodNotAllowed, "Method not allowed.");

  // A request line normally holds only path and query, while the parser gets an absolute URL. The
  // host is a filler: only path and query are read from the result.
  auto url = base::parse_url("http://localhost" + std::string(target));
  if (!url) return keep_waiting(kBadRequest, "Invalid request.");
  if (url->path() != "/callback") return keep_waiting(kNotFound, "Not found.");

  // Optional, so that an absent parameter differs from an empty one: "error=" still counts as an
  // error.
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  for (auto& pair : url->query_pairs()) {
    // A repeated name: the later value wins.
    if (pair.name == "code") {
      code = std::move(pair.value);
    } else if (pair.name == "state") {
      state = std::move(pair.value);
    } else if (pair.name == "error") {
      error = std::move(pair.value);
    }
  }

  // Comes before error and code are looked at, so that neither is believed from a redirect that
  // does not belong to this sign-in. A missing state is compared as empty text, so the expected
  // state must not be empty.
  if (!constant_time_equal(state.value_or(std::string()), expected_state)) {
    base::zeroize_optional_string(code);
    return end_with(kBadRequest, "Sign-in could not be verified. You can close this window.",
                    std::unexpected(std::string(kLoopbackStateMismatch)));
  }
  // An error outweighs a code in the same request. "access_denied", the OAuth answer for a refused
  // consent, becomes "cancelled"; other values become "oauth_error" and their text is not passed
  // on.
  if (error) {
    base::zeroize_optional_string(code);
    return end_with(
        kOk, "Sign-in was not completed. You can close this window and return to Brimla.",
        std::unexpected(std::string(*error == "access_denied" ? kLoopbackCancelled : kLoopbackOAuthError)));
  }
  if (!code || code->empty()) {
    return end_with(kBadRequest, "Missing authorization code.",
                    std::unexpected(std::string(kLoopbackMissingCode)));
  }
  return end_with(kOk, "You are signed in. You can close this window and return to Brimla.",
                  std::move(*code));
}

LoopbackOutcome serve_oauth_loopback(platform::LoopbackListener listener, std::string expected_state,
                                     const state::ConnectGeneration& generation, std::uint64_t snapshot,
                                     LoopbackTimes times) {
  using Clock = std::chrono::steady_clock;
  // A steady clock, so that setting the system time neither shortens nor stretches the wait.
  const Clock::time_point deadline = Clock::now() + times.wait;
  // Each return below goes through here, so the port is released before the caller sees the
  // outcome.
  auto finish = [&](LoopbackOutcome outcome) {
    listener.close();
    return outcome;
  };
  auto fail = [&](std::string_view text) { return finish(std::unexpected(std::string(text))); };

  // The user may have disconnected between the taking of the snapshot and the start of this
  // thread.
  if (generation.changed_since(snapshot)) return fail(kLoopbackCancelled);
  const std::function<bool()> cancelled = [&] { return generation.changed_since(snapshot); };
  // With the default times, a connection accepted 179,990 ms into the wait may still use its 2,000
  // ms, so the function can return nearly two seconds after the deadline.
  for (;;) {
    // Tested only between connections: a connection accepted in time is served in full.
    if (Clock::now() >= deadline) return fail(kLoopbackTimeout);
    auto accepted = listener.accept();
    // Two layers: an error here ends the server, while a success holding no connection just means
    // that nobody is waiting.
    if (!accepted) return fail(kLoopbackAcceptFailed);
    if (!accepted->has_value()) {
      std::this_thread::sleep_for(kLoopbackPollInterval);
    } else {
      std::optional<LoopbackOutcome> outcome =
          serve_connection(**accepted, expected_state, times.connection_timeout, cancelled);
      accepted->reset();
      // Looked at before the generation, so an outcome already reached wins over a disconnect that
      // came during the same connection.
      if (outcome) return finish(std::move(*outcome));
    }
    // Also turns a connection cut short by the stop callback, which yields no outcome, into
    // "cancelled".
    if (generation.changed_since(snapshot)) return fail(kLoopbackCancelled);
  }
}

std::chrono::milliseconds oauth_loopback_wait() {
#ifdef BRIMLA_TESTING
  // Empty text is excluded here because strtoll would read it as 0 with nothing left over, which
  // means an immediate timeout.
  if (const char* text = std::getenv("BRIMLA_TEST_LOOPBACK_WAIT_MS"); text != nullptr && text[0] != '\0') {
    char* end = nullptr;
    long long ms = std::strtoll(text, &end, 10);
    // The whole text must be a number: "250" gives 250 ms, while "250ms" and "-1" fall back to the
    // normal wait.
    if (*end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
  }
#endif
  return kOAuthLoopbackWait;
}

}  // namespace services
