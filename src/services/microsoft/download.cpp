/*
 * Downloads one file with at most a metadata request, a content request and one fetch of the
 * address the content request redirects to. The metadata settles the type and the size limit
 * before any content is asked for, and the same limit then caps the content client, so a wrong or
 * missing size does not lift it. The authorization header serves the first two requests and is
 * wiped on each way out between them. The content stays raw bytes in memory until
 * write_downloaded_file turns it into JSON.
 */
#include "services/microsoft/download.h"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/https.h"
#include "base/json.h"
#include "base/secure.h"
#include "base/url.h"
#include "services/microsoft/endpoints.h"
#include "services/microsoft/file_limits.h"
#include "services/microsoft/fresh_token.h"
#include "services/microsoft/graph_item.h"

namespace services {
namespace {

constexpr std::string_view kMetadataSelect = "?$select=id,name,size,folder,file,lastModifiedDateTime";

std::unexpected<std::string> error(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Step 1 is the metadata request, 2 the content request and 3 the redirected fetch. Status 0
// stands for an answer whose status was acceptable but which could not be used: 2-404 is a refused
// content request, 2-0 a redirect without a usable target.
std::unexpected<std::string> failed(int step, long status) {
  return std::unexpected(fmt::format("download_failed:{}-{}", step, status));
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

// Tab and the visible ASCII characters only: anything else in a header value is not trusted.
bool is_plain_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

std::unexpected<std::string> transfer_error(const base::HttpsError& failure) {
  return error(failure.failure == base::HttpsFailure::too_large ? "too_large" : "network");
}

// The content request's redirect target, or nothing when the answer names none that may be fetched.
std::optional<std::string> redirect_target(const base::HttpsResponse& response, bool https_only) {
  const std::string* location = response.header("location");
  if (location == nullptr || !is_plain_header_value(*location)) return std::nullopt;
  auto from = base::parse_url(response.url);
  if (!from) return std::nullopt;
  // Resolving against the address that answered lets a relative location such as "/f/1" keep that
  // host.
  auto target = base::parse_url(*location, &*from);
  if (!target) return std::nullopt;
  if (https_only && target->scheme() != "https") return std::nullopt;
  return target->href();
}

}  // namespace

std::string write_downloaded_file(const DownloadedFile& file, std::optional<std::string_view> id) {
  // Written by hand around the Base64 text, which needs no escaping, so the content is copied once.
  const auto bytes =
      std::span(reinterpret_cast<const std::uint8_t*>(file.content.data()), file.content.size());
  std::string out = "{";
  if (id) out += fmt::format("\"id\":{},", base::to_json_text(base::Json(*id)));
  // "size" counts the raw bytes, not the characters of the Base64 text.
  out += fmt::format("\"name\":{},\"mime\":{},\"size\":{},\"modifiedAt\":{},\"dataBase64\":\"",
                     base::to_json_text(base::Json(file.name)), base::to_json_text(base::Json(file.mime)),
                     file.content.size(), base::to_json_text(base::Json(file.modified_at)));
  // Base64 turns each 3 bytes, or the rest of them, into 4 characters, so 10 bytes need 16; the 2
  // more are the closing quote and brace.
  out.reserve(out.size() + base::base64_encoded_size(bytes.size()) + 2);
  out += base::base64_encode(bytes);
  out += "\"}";
  return out;
}

asio::awaitable<std::expected<DownloadedFile, std::string>> download_microsoft_item(MicrosoftAuthStore& store,
                                                                                    std::string item_id) {
  // Checked before the token is fetched, so a malformed id costs no request and sets off no
  // refresh.
  std::optional<std::string> path = item_id_to_path(item_id);
  if (!path) co_return error("invalid_item_id");
  auto token = co_await microsoft_fresh_token(store);
  if (!token) co_return std::unexpected(std::move(token.error()));
  std::string authorization = bearer(*token);
  base::zeroize_string(*token);

  const MicrosoftEndpoints endpoints = microsoft_endpoints();
  const std::string item_url = graph_root(endpoints) + "/" + *path;

  base::HttpsRequest metadata_request;
  metadata_request.url = item_url + std::string(kMetadataSelect);
  metadata_request.headers = {{"Authorization", authorization}};
  base::HttpsResult metadata = co_await base::https_request(microsoft_http_client(base::kDefaultMaxRedirects),
                                                            std::move(metadata_request));
  if (!metadata) {
    base::zeroize_string(authorization);
    co_return error("network");
  }
  std::optional<GraphItem> item;
  if (is_success(metadata->status)) item = read_graph_item(metadata->body);
  // A 401 is told apart as "expired". Otherwise a 404 gives "download_failed:1-404", and a 200
  // whose body is no readable item gives "download_failed:1-0".
  if (metadata->status == 401 || !is_success(metadata->status) || !item) {
    base::zeroize_string(authorization);
    if (metadata->status == 401) co_return error("expired");
    co_return failed(1, is_success(metadata->status) ? 0 : metadata->status);
  }
  if (item->folder) {
    base::zeroize_string(authorization);
    co_return error("unsupported");
  }
  // A missing MIME type is passed as empty text, which leaves the decision to the name.
  FileClassification kind = classify_supported_file(item->name, item->file_mime_type.value_or(""));
  // A size equal to the limit passes: a PNG of 3,500,000 bytes goes on, one of 3,500,001 is
  // "too_large". A missing size passes as well and is left to the content client's limit.
  if (!kind.supported || (item->size && *item->size > kind.size_limit)) {
    base::zeroize_string(authorization);
    co_return error(kind.supported ? "too_large" : "unsupported");
  }

  // The content client follows no redirect itself and keeps no more than the limit: an announced length
  // above it is refused before the body is read, and a body that grows past it as soon as it does.
  base::HttpsClient content_client = microsoft_http_client(0);
  content_client.max_body = kind.size_limit;
  base::HttpsRequest content_request;
  content_request.url = item_url + "/content";
  content_request.headers = {{"Authorization", authorization}};
  // The request keeps its own copy of the header, and no later step needs this one.
  base::zeroize_string(authorization);
  base::HttpsResult content = co_await base::https_request(content_client, std::move(content_request));
  if (!content) co_return transfer_error(content.error());
  // One redirect is followed by hand, with the same client and therefore the same size limit. A
  // second redirect is not a success and ends as, for example, "download_failed:3-302".
  if (content->status >= 300 && content->status <= 399) {
    std::optional<std::string> target = redirect_target(*content, endpoints.https_only);
    if (!target) co_return failed(2, 0);
    // No header of our own on the redirect: the bearer token never reaches the content host.
    base::HttpsRequest redirected;
    redirected.url = std::move(*target);
    content = co_await base::https_request(content_client, std::move(redirected));
    if (!content) co_return transfer_error(content.error());
    if (!is_success(content->status)) co_return failed(3, content->status);
  } else if (!is_success(content->status)) {
    co_return failed(2, content->status);
  }
  // A successful answer without any bytes is an error too, here without step and status.
  if (content->body.empty()) co_return error("download_failed");

  DownloadedFile file;
  // The name and the content are moved out, not copied, so `item->name` and `content->body` must
  // not be used after this.
  file.name = std::move(item->name);
  file.mime = std::move(kind.mime_type);
  file.content = std::move(content->body);
  file.modified_at = item->last_modified.value_or("");
  co_return file;
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_download(MicrosoftAuthStore& store,
                                                                            std::string item_id) {
  // Errors pass through unchanged; a file is written without the "id" key.
  auto file = co_await download_microsoft_item(store, std::move(item_id));
  if (!file) co_return std::unexpected(std::move(file.error()));
  co_return write_downloaded_file(*file);
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_download(std::string item_id) {
  return microsoft_download(microsoft_auth_store(), std::move(item_id));
}

}  // namespace services
