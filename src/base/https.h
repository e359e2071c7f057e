// The HTTPS client. Every exchange builds its own transfer, so no connection, cookie or credential
// is kept between calls. Only https is spoken, for the first request and for every redirect; the
// certificate and the host name are always verified against the system's trust store.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

namespace base {

// The fixed User-Agent texts, one per destination.
inline constexpr std::string_view kServiceApiUserAgent = "Brimla-Mac/1.1.2";
inline constexpr std::string_view kCloudUserAgent = "Brimla-Desktop/1.1.2";

inline constexpr std::chrono::milliseconds kDefaultHttpsTimeout{30'000};
inline constexpr int kDefaultMaxRedirects = 10;
inline constexpr std::size_t kDefaultMaxResponseBody = 16 * 1024 * 1024;

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// How the exchanges of one caller are made.
struct HttpsClient {
  std::string user_agent;
  // Total time of one exchange: connection, sending, redirects and the whole answer.
  std::chrono::milliseconds timeout = kDefaultHttpsTimeout;
  // Redirects followed per exchange; 0 follows none and answers the 3xx response itself.
  int max_redirects = kDefaultMaxRedirects;
  // Largest accepted response body in bytes, inclusive; a longer one fails as `too_large`.
  std::size_t max_body = kDefaultMaxResponseBody;
#ifdef BRIMLA_TESTING
  // The only trusted root in test builds; when empty, the file named by BRIMLA_TEST_CA_FILE, else
  // the system's store. Release builds have no way to change what is trusted.
  std::string ca_file;
#endif
};

struct HttpsRequest {
  std::string method = "GET";
  std::string url;
  // Sent as given; "Accept: */*" is added unless an Accept header is among them. Values are zeroed
  // after the exchange, since they often carry a bearer token.
  HttpHeaders headers;
  // Zeroed after the exchange.
  std::string body;
};

struct HttpsResponse {
  long status = 0;
  // Every header of the final response in arrival order: names lower-cased, repeated ones kept,
  // values without surrounding white space.
  HttpHeaders headers;
  std::string body;
  // The address that answered, after any redirects.
  std::string url;

  // The value of the first header with this name (lower-case), or nullptr.
  const std::string* header(std::string_view name) const;
};

enum class HttpsFailure {
  not_https,       // the address, or a redirect target, is not https
  bad_url,         // the address does not parse
  bad_request,     // the method or a header cannot be sent as given
  redirect_limit,  // more redirects than the client allows
  timeout,         // the time limit passed
  too_large,       // the response body is longer than the client allows
  network,         // no connection, a TLS or certificate failure, a cut transfer, anything else
};

struct HttpsError {
  HttpsFailure failure;
  std::string detail;  // the transfer library's own description, for diagnostics
};

using HttpsResult = std::expected<HttpsResponse, HttpsError>;

// One exchange, blocking the calling thread: for code already running on the blocking pool.
HttpsResult https_request_blocking(const HttpsClient& client, HttpsRequest request);

// One exchange, run on the blocking pool and awaited without holding a task worker.
asio::awaitable<HttpsResult> https_request(HttpsClient client, HttpsRequest request);

// A short name of the failure for diagnostics ("timeout", "too_large", ...).
std::string_view https_failure_name(HttpsFailure failure);

}  // namespace base
