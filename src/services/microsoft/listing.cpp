/*
 * Fetches one page of a OneDrive folder, the drive root or a search and returns it as JSON text.
 * microsoft_list gets an access token, lets listing_url choose the address, sends the request,
 * then passes the reply through read_graph_list_reply, to_cloud_items and cloud_item_json. The
 * address of a following page stays in the process: the caller gets a token from
 * remember_next_link and hands it back as `next_link`. That address is checked against the Graph
 * origin both before it is stored and before it is used, since the request carries the user's
 * token.
 */
#include "services/microsoft/listing.h"

#include <array>

#include <fmt/format.h>

#include "base/https.h"
#include "base/secure.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "services/microsoft/endpoints.h"
#include "services/microsoft/file_limits.h"
#include "services/microsoft/fresh_token.h"
#include "services/microsoft/next_links.h"

namespace services {
namespace {

constexpr std::string_view kTop = "50";
// The members read_item looks for, except "deleted", which is not requested here.
constexpr std::string_view kSelect = "id,name,size,folder,file,lastModifiedDateTime,parentReference";

std::unexpected<std::string> error(std::string_view text) {
  return std::unexpected(std::string(text));
}

// An empty text counts as not given, so callers may pass either form.
bool given(const std::optional<std::string>& value) {
  return value && !value->empty();
}

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The request URL of one listing call, or its error text.
std::expected<std::string, std::string> listing_url(const std::string& base,
                                                    const std::optional<std::string>& folder_id,
                                                    const std::optional<std::string>& query,
                                                    const std::optional<std::string>& next_link) {
  // The order decides when several arguments are given: a next link wins over a search, and a
  // search over a folder. With none of them the drive root is listed.
  if (given(next_link)) {
    std::optional<std::string> url = find_next_link(*next_link);
    // An unknown token and a link off the origin of the present `base` give the same error text.
    if (!url || !is_same_graph_origin(*url, base)) return error("invalid_next_link");
    return std::move(*url);
  }
  // A query of white space only becomes empty here and falls through to the folder or the root.
  std::string_view search = query ? base::trim_white_space(*query) : std::string_view();
  if (!search.empty()) {
    // The text is encoded before it goes between the quotes: a search for "it's" gives
    // search(q='it%27%27s').
    auto url =
        base::parse_url(fmt::format("{}/me/drive/root/search(q='{}')", base, encode_search_text(search)));
    if (!url) return error("invalid_query");
    const std::array<base::FormPair, 2> pairs = {
        {{"$top", std::string(kTop)}, {"$select", std::string(kSelect)}}};
    url->append_query_pairs(pairs);
    return url->href();
  }
  if (given(folder_id)) {
    std::optional<std::string> path = item_id_to_path(*folder_id);
    if (!path) return error("invalid_item_id");
    return fmt::format("{}/{}/children?$top={}&$select={}", base, *path, kTop, kSelect);
  }
  return fmt::format("{}/me/drive/root/children?$top={}&$select={}", base, kTop, kSelect);
}

}  // namespace

std::vector<CloudItem> to_cloud_items(std::span<const GraphItem> items) {
  std::vector<CloudItem> out;
  out.reserve(items.size());
  for (const GraphItem& graph : items) {
    // Without an id an item could not be opened, and without a name it could be neither shown nor
    // classified.
    if (graph.id.empty() || graph.name.empty()) continue;
    CloudItem item;
    // An unknown size becomes 0, so such a file is not reported as too large.
    item.size = graph.size.value_or(0);
    if (graph.folder) {
      // Folders skip the classification and count as supported whatever their name; their MIME
      // type stays empty.
      item.is_folder = true;
      item.supported = true;
      item.too_large = false;
    } else {
      FileClassification kind = classify_supported_file(graph.name, graph.file_mime_type.value_or(""));
      item.mime_type = std::move(kind.mime_type);
      item.supported = kind.supported;
      // A file of exactly the limit still passes, and an unsupported file is not also marked too
      // large.
      item.too_large = kind.supported && item.size > kind.size_limit;
    }
    // A drive id that fails the check is left out, and the combined id below then falls back to
    // the item id alone.
    if (graph.parent_drive_id && is_valid_item_id(*graph.parent_drive_id))
      item.drive_id = *graph.parent_drive_id;
    item.item_id = graph.id;
    // With a valid drive id "d1" and the item id "x9" this gives "d1~x9"; without a drive id it
    // gives "x9".
    item.id = item.drive_id.empty() ? item.item_id : item.drive_id + "~" + item.item_id;
    item.name = graph.name;
    item.modified_at = graph.last_modified.value_or("");
    out.push_back(std::move(item));
  }
  return out;
}

base::Json cloud_item_json(const CloudItem& item) {
  base::Json json = base::Json::object();
  json["id"] = item.id;
  json["driveId"] = item.drive_id;
  json["itemId"] = item.item_id;
  json["name"] = item.name;
  json["isFolder"] = item.is_folder;
  json["size"] = item.size;
  json["mimeType"] = item.mime_type;
  json["modifiedAt"] = item.modified_at;
  json["supported"] = item.supported;
  json["tooLarge"] = item.too_large;
  return json;
}

bool is_same_graph_origin(std::string_view url, std::string_view base) {
  auto link = base::parse_url(url);
  auto graph = base::parse_url(base);
  if (!link || !graph) return false;
  return link->scheme() == graph->scheme() && link->host() == graph->host() &&
         link->port_or_default() == graph->port_or_default() && !link->has_credentials();
}

std::string encode_search_text(std::string_view query) {
  std::string out;
  for (char c : query) {
    // A plain char may be negative, which would spoil both the range tests and the hexadecimal
    // output. As an unsigned byte, the two bytes of "é" in UTF-8 become "%C3%A9".
    auto byte = static_cast<unsigned char>(c);
    if (c == '\'') {
      // A single apostrophe would end the quoted text of the search; two stand for one inside it.
      out += "%27%27";
    } else if (is_unreserved(byte)) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_list(
    MicrosoftAuthStore& store, std::optional<std::string> folder_id, std::optional<std::string> query,
    std::optional<std::string> next_link) {
  // The token comes first, so a missing or expired sign-in is reported before a bad id or link.
  auto token = co_await microsoft_fresh_token(store);
  if (!token) co_return std::unexpected(std::move(token.error()));
  std::string access_token = std::move(*token);

  const std::string base = graph_root(microsoft_endpoints());
  auto url = listing_url(base, folder_id, query, next_link);
  if (!url) {
    // The token is wiped on this early exit as well as on the normal path below.
    base::zeroize_string(access_token);
    co_return std::unexpected(std::move(url.error()));
  }
  base::HttpsRequest request;
  request.url = std::move(*url);
  request.headers = {{"Authorization", bearer(access_token)}};
  // Once the header is built this copy has no further use, so it is wiped before the coroutine
  // waits for the network.
  base::zeroize_string(access_token);
  base::HttpsResult response =
      co_await base::https_request(microsoft_http_client(base::kDefaultMaxRedirects), std::move(request));
  if (!response) co_return error("network");

  const long status = response->status;
  // Only reported: the stored sign-in record is not touched here.
  if (status == 401) co_return error("expired");
  if (status < 200 || status > 299) {
    // With a folder id or a next link, a 404 may concern just that item or page, so it is not
    // taken as a missing drive.
    if (!given(next_link) && !given(folder_id)) {
      // A root listing or a search that finds no drive: the account has no OneDrive.
      if (status == 404 || (status == 400 && response->body.find("SPO license") != std::string::npos))
        co_return error("no_drive");
    }
    // A 503, for example, ends as "list_failed:503"; a good status with an unreadable body ends as
    // plain "list_failed".
    co_return std::unexpected(fmt::format("list_failed:{}", status));
  }

  std::optional<GraphListReply> reply = read_graph_list_reply(response->body);
  if (!reply) co_return error("list_failed");
  base::Json items = base::Json::array();
  for (const CloudItem& item : to_cloud_items(reply->value)) items.push_back(cloud_item_json(item));
  base::Json answer = base::Json::object();
  answer["items"] = std::move(items);
  if (reply->next_link && is_same_graph_origin(*reply->next_link, base)) {
    // The caller sees the token and not the address, and listing_url looks the address up again
    // for the next page.
    answer["nextLink"] = remember_next_link(std::move(*reply->next_link));
  } else {
    // A next link off the Graph origin is dropped: the page sees the listing as complete.
    answer["nextLink"] = nullptr;
  }
  co_return base::to_json_text(answer);
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_list(
    std::optional<std::string> folder_id, std::optional<std::string> query,
    std::optional<std::string> next_link) {
  return microsoft_list(microsoft_auth_store(), std::move(folder_id), std::move(query), std::move(next_link));
}

}  // namespace services
