/*
 * Turns one request into one libcurl transfer and gives back either the final response or a
 * classified failure. Both public entry points go through perform, which checks the address, the
 * method and the headers, sets up a fresh easy handle and runs it to its end. Meanwhile on_header
 * and on_body fill a Transfer on perform's stack, which is moved into the response only on
 * success. The entry points zero their copy of the request after perform returns, not before,
 * because libcurl reads the body in place.
 */
#include "base/https.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "base/curl_library.h"
#include "base/runtime.h"
#include "base/secure.h"
#include "deployment_settings.h"

namespace base {
namespace {

static_assert(kServiceApiUserAgent.ends_with(deployment::kVersion) &&
                  kCloudUserAgent.ends_with(deployment::kVersion),
              "the User-Agent texts carry the program's version");

// The static is initialised once, even when several threads make their first request together. A
// failed start is remembered too, so later requests fail without trying again.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
// Header lines may hold a bearer token: they are zeroed before the list is released.
struct SlistDeleter {
  void operator()(curl_slist* list) const {
    for (curl_slist* item = list; item != nullptr; item = item->next)
      secure_zero(item->data, std::strlen(item->data));
    curl_slist_free_all(list);
  }
};

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal is given no end for b and would read past a
  // shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// An HTTP token (RFC 9110): what a method or a header name may be made of.
bool is_token(std::string_view text) {
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

// A header value must not end the line early: no CR, LF or NUL.
bool is_header_value(std::string_view text) {
  // The length 3 is spelled out because a view built from the bare literal would stop at its NUL
  // and not look for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The result is a view into the caller's text, valid only as long as that text; text of white
// space alone gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

void wipe_request(HttpsRequest& request) {
  zeroize_string(request.body);
  for (auto& [name, value] : request.headers) zeroize_string(value);
}

// What the callbacks collect while the transfer runs.
struct Transfer {
  CURL* easy = nullptr;
  std::size_t max_body = 0;
  // Set by on_body when it refuses data, so that classify can tell this program's own stop from
  // another write error.
  bool too_large = false;
  HttpHeaders headers;
  std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  // The body never grows past max_body, so the subtraction cannot wrap. With a limit of 10 and 8
  // bytes held, 2 more are accepted and 3 are refused.
  if (bytes > transfer.max_body - transfer.body.size()) {
    // Ends the transfer here: the rest is never read.
    transfer.too_large = true;
    // A count other than the one offered makes libcurl stop with CURLE_WRITE_ERROR. The refused
    // block holds at least one byte, so 0 always differs.
    return 0;
  }
  if (transfer.body.empty()) {
    // A body whose length is announced gets its whole buffer at once, so it is never copied.
    curl_off_t announced = -1;
    // The length stays -1 when the server announces none. One above the limit reserves nothing, so
    // a reply cannot cause an oversized allocation.
    if (curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) <= transfer.max_body) {
      transfer.body.reserve(static_cast<std::size_t>(announced));
    }
  }
  // A reply may carry a token: the body grows without leaving earlier copies behind, never past the
  // largest body the transfer accepts (the bytes were checked to fit).
  append_wiping(transfer.body, std::string_view(data, bytes), transfer.max_body);
  return bytes;
}

// libcurl hands over one complete header line per call, without a closing NUL. Each path returns
// the full count, even for a line that is skipped, since a smaller one would end the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after an interim answer or a followed redirect): only the final
    // response's headers are kept.
    transfer.headers.clear();
    return bytes;
  }
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // An obsolete folded continuation of the previous value.
    if (!transfer.headers.empty()) {
      auto& value = transfer.headers.back().second;
      // A value "a" followed by the line "  b" becomes "a b".
      value.append(" ").append(trim(line));
    }
    return bytes;
  }
  auto colon = line.find(':');
  // This also passes over the blank line that ends the headers.
  if (colon == std::string_view::npos || colon == 0) return bytes;
  std::string name(line.substr(0, colon));
  // HttpsResponse::header compares names exactly, so it relies on this lower-casing.
  // "Content-Type: text/html" is stored as "content-type" with "text/html".
  std::transform(name.begin(), name.end(), name.begin(), ascii_lower);
  transfer.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
  return bytes;
}

HttpsError fail(HttpsFailure failure, std::string detail) {
  return HttpsError{failure, std::move(detail)};
}

HttpsFailure classify(CURLcode code, const Transfer& transfer) {
  switch (code) {
    // The first address is checked before the transfer, so a refused protocol is a redirect's.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpsFailure::not_https;
    case CURLE_TOO_MANY_REDIRECTS:
      return HttpsFailure::redirect_limit;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpsFailure::timeout;
    // An announced length above the limit ends here before any body is read; a body that only
    // turns out too long while arriving comes through CURLE_WRITE_ERROR instead.
    case CURLE_FILESIZE_EXCEEDED:
      return HttpsFailure::too_large;
    case CURLE_WRITE_ERROR:
      return transfer.too_large ? HttpsFailure::too_large : HttpsFailure::network;
    case CURLE_URL_MALFORMAT:
      return HttpsFailure::bad_url;
    default:
      return HttpsFailure::network;
  }
}

#ifdef BRIMLA_TESTING
std::string test_ca_file(const HttpsClient& client) {
  if (!client.ca_file.empty()) return client.ca_file;
  const char* from_env = std::getenv("BRIMLA_TEST_CA_FILE");
  return from_env != nullptr ? std::string(from_env) : std::string();
}
#endif

// Everything that can be refused locally is refused before the transfer starts. The request is
// only read here; zeroing it is left to the callers.
HttpsResult perform(const HttpsClient& client, const HttpsRequest& request) {
  if (!curl_ready())
    return std::unexpected(fail(HttpsFailure::network, "the transfer library did not start"));

  // c_str() would end at the NUL, and the rest of the address would be dropped silently.
  if (request.url.find('\0') != std::string::npos)
    return std::unexpected(fail(HttpsFailure::bad_url, "NUL in URL"));
  // The easy handle refers to this object and to header_list without owning them. Both are
  // declared before it, so they are destroyed after it.
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::unexpected(fail(HttpsFailure::network, "out of memory"));
  // With no flags set libcurl does not guess a scheme, so "example.com/x" is refused as a bad
  // address.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(fail(HttpsFailure::bad_url, curl_url_strerror(rc)));
  }
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return std::unexpected(fail(HttpsFailure::bad_url, "no scheme"));
  }
  bool https = std::string_view(scheme) == "https";
  curl_free(scheme);
  if (!https) return std::unexpected(fail(HttpsFailure::not_https, "only https is allowed"));

  if (!is_token(request.method)) return std::unexpected(fail(HttpsFailure::bad_request, "invalid method"));
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  // curl_slist_append copies the line, so the local text can be zeroed at once. On success it
  // returns the head of the list, which for a non-empty list is the pointer already held: without
  // the release, reset would free the list just extended. On failure the old list stays owned and
  // is freed as usual.
  auto add_header = [&](std::string line) {
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    zeroize_string(line);
    if (grown == nullptr) return false;
    (void)header_list.release();
    header_list.reset(grown);
    return true;
  };
  bool has_accept = false;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_header_value(value)) {
      return std::unexpected(fail(HttpsFailure::bad_request, "a header cannot be sent as given"));
    }
    has_accept = has_accept || equals_ignoring_case(name, "accept");
    // "Name;" is how an empty value is sent; "Name:" would remove the header.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (!add_header(std::move(line))) return std::unexpected(fail(HttpsFailure::network, "out of memory"));
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  if (!add_header("Expect:") || (!has_accept && !add_header("Accept: */*"))) {
    return std::unexpected(fail(HttpsFailure::network, "out of memory"));
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(fail(HttpsFailure::network, "the transfer could not be created"));
  CURL* h = easy.get();
  Transfer transfer;
  transfer.easy = h;
  transfer.max_body = client.max_body;
  // Starts out empty so that, after a failure, an empty text shows that libcurl wrote no message
  // and the general one for the code is used.
  char error_text[CURL_ERROR_SIZE] = {};

  // libcurl takes 0 as "no total limit", so zero and negative timeouts become 1 ms; the upper
  // bound keeps the cast to long in range.
  auto timeout_ms =
      static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(client.timeout.count(), 1, LONG_MAX));
  bool set_ok = true;
  // One failed option keeps set_ok false for good. It is tested before the transfer runs, so
  // nothing is sent with, say, the https-only restriction missing.
  auto set = [&](CURLcode rc) { set_ok = set_ok && rc == CURLE_OK; };
  set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text));
  set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(h, CURLOPT_CURLU, url.get()));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, client.max_redirects > 0 ? 1L : 0L));
  set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(std::max(client.max_redirects, 0))));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms));
  set(curl_easy_setopt(h, CURLOPT_USERAGENT, client.user_agent.c_str()));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get()));
  // Requests go straight to their host: a proxy named in the environment could observe where the
  // shell connects and delay or drop its exchanges.
  set(curl_easy_setopt(h, CURLOPT_PROXY, ""));
  set(curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
#ifdef BRIMLA_TESTING
  std::string ca_file = test_ca_file(client);
  // The directory is cleared along with setting the file, or a default certificate directory could
  // add further roots.
  if (!ca_file.empty()) {
    set(curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str()));
    set(curl_easy_setopt(h, CURLOPT_CAPATH, nullptr));
  }
#endif
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));

  const std::string& method = request.method;
  if (method == "HEAD") {
    set(curl_easy_setopt(h, CURLOPT_NOBODY, 1L));
  } else {
    // A HEAD reply may announce the length of a body it does not carry, so only other methods get
    // this limit. For a max_body of 0 libcurl sees no limit, and on_body refuses the first byte
    // instead.
    auto announced_limit = static_cast<curl_off_t>(std::min<std::size_t>(client.max_body, INT64_MAX));
    set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, announced_limit));
    if (method == "GET" && request.body.empty()) {
      set(curl_easy_setopt(h, CURLOPT_HTTPGET, 1L));
    } else {
      // A POST goes through the library's own POST, so that a 301, 302 or 303 continues as a GET the
      // way browsers do; other methods are kept across redirects.
      if (method != "POST") set(curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str()));
      // A POST without a body still states its size of 0. The explicit size also lets a body
      // contain NUL bytes, and libcurl keeps only the pointer, so request.body must not change
      // until the transfer ends.
      if (method == "POST" || !request.body.empty()) {
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
      }
    }
  }
  if (!set_ok) return std::unexpected(fail(HttpsFailure::network, "the transfer could not be configured"));

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // The part received so far may already hold a token and is about to be discarded.
    zeroize_string(transfer.body);
    std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
    return std::unexpected(fail(classify(rc, transfer), std::move(detail)));
  }

  // A status such as 404 or 500 is a response like any other; only a transfer that did not
  // complete is an error.
  HttpsResponse response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    // The text belongs to the easy handle, so it is copied before that handle is released.
    response.url = effective;
  }
  response.headers = std::move(transfer.headers);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace

// The pointer leads into headers and holds only while this response exists and its headers are
// unchanged.
const std::string* HttpsResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

HttpsResult https_request_blocking(const HttpsClient& client, HttpsRequest request) {
  HttpsResult result = perform(client, request);
  wipe_request(request);
  return result;
}

// Both parameters are taken by value so that they live in the coroutine frame: the lambda refers
// to them from another thread while this coroutine is suspended. The request is zeroed only once
// that work has finished.
asio::awaitable<HttpsResult> https_request(HttpsClient client, HttpsRequest request) {
  HttpsResult result = co_await run_blocking([&] { return perform(client, request); });
  wipe_request(request);
  co_return result;
}

std::string_view https_failure_name(HttpsFailure failure) {
  switch (failure) {
    case HttpsFailure::not_https:
      return "not_https";
    case HttpsFailure::bad_url:
      return "bad_url";
    case HttpsFailure::bad_request:
      return "bad_request";
    case HttpsFailure::redirect_limit:
      return "redirect_limit";
    case HttpsFailure::timeout:
      return "timeout";
    case HttpsFailure::too_large:
      return "too_large";
    case HttpsFailure::network:
      return "network";
  }
  // Reached only by a value outside the enumerators.
  return "network";
}

}  // namespace base
