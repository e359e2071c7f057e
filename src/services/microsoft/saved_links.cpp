/*
 * Tests a saved link against the connected account and against what Graph now says about the file,
 * or downloads that file. Both commands begin with check_link_account on the blocking pool and
 * then test the ids, so a link of another account or with a malformed id ends before any token is
 * fetched. The check reports every outcome as a state, and adds the name and time once the item is
 * known to be the linked file. The download answers a file record or an error text, which
 * link_download_error brings into line with those states where it can.
 */
#include "services/microsoft/saved_links.h"

#include "base/https.h"
#include "base/json.h"
#include "base/runtime.h"
#include "base/secure.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/microsoft/download.h"
#include "services/microsoft/endpoints.h"
#include "services/microsoft/file_limits.h"
#include "services/microsoft/fresh_token.h"
#include "services/microsoft/graph_item.h"
#include "services/microsoft/loopback_server.h"

namespace services {
namespace {

constexpr std::string_view kItemSelect =
    "?$select=id,name,size,folder,file,lastModifiedDateTime,deleted,parentReference";

std::string link_check(std::string_view state, std::string_view name = "",
                       std::string_view modified_at = "") {
  base::Json check = base::Json::object();
  check["state"] = state;
  check["name"] = name;
  check["modifiedAt"] = modified_at;
  return base::to_json_text(check);
}

// Has to pass before the ids are used, since they are placed unescaped in the request's path or
// joined into one id for the download.
bool ids_are_valid(std::string_view drive_id, std::string_view item_id) {
  return is_valid_item_id(drive_id) && is_valid_item_id(item_id);
}

// The download routine's errors as the page's link states.
std::string link_download_error(std::string error) {
  if (error == "download_failed:1-404" || error == "download_failed:1-403" ||
      error == "download_failed:2-404" || error == "download_failed:2-403") {
    return "missing";
  }
  if (error == "network") return "offline";
  if (error == "expired") return "not_connected";
  // Other errors pass through unchanged: "download_failed:1-500" stays as it is.
  return error;
}

}  // namespace

std::optional<std::string_view> check_link_account(MicrosoftAuthStore& store, std::string_view account_id) {
  // Tested before the store is read, so a link without an account is "other_account" even when
  // nobody is connected.
  if (base::trim_white_space(account_id).empty()) return "other_account";
  std::optional<StoredAuth> auth = load_microsoft_auth(store);
  if (!auth) return "not_connected";
  // A blank stored id gets its own answer here; the comparison below would call it
  // "other_account".
  if (base::trim_white_space(auth->account_id).empty()) return "reconnect";
  // Trimming serves only the tests for blank ids. The comparison takes both texts as they stand,
  // so surrounding spaces make them differ.
  if (!constant_time_equal(auth->account_id, account_id)) return "other_account";
  return std::nullopt;
}

asio::awaitable<std::string> microsoft_check_link(MicrosoftAuthStore& store, std::string account_id,
                                                  std::string drive_id, std::string item_id) {
  // The store may wait on the system's key service.
  std::optional<std::string_view> account =
      co_await base::run_blocking([&] { return check_link_account(store, account_id); });
  // The view points at a string literal in check_link_account, so it is still valid after the
  // blocking call has ended.
  if (account) co_return link_check(*account);
  if (!ids_are_valid(drive_id, item_id)) co_return link_check("missing");

  auto token = co_await microsoft_fresh_token(store);
  // Only a network failure is "offline"; every other token error means that the user has to
  // connect again.
  if (!token) co_return link_check(token.error() == "network" ? "offline" : "not_connected");
  base::HttpsRequest request;
  request.url = graph_root(microsoft_endpoints()) + "/drives/" + drive_id + "/items/" + item_id +
                std::string(kItemSelect);
  request.headers = {{"Authorization", bearer(*token)}};
  base::zeroize_string(*token);
  base::HttpsResult response =
      co_await base::https_request(microsoft_http_client(base::kDefaultMaxRedirects), std::move(request));
  if (!response) co_return link_check("offline");
  const long status = response->status;
  // A file the account may no longer read is treated like one that is gone.
  if (status == 403 || status == 404) co_return link_check("missing");
  if (status == 401) co_return link_check("not_connected");
  // Statuses such as 429 or 500 say nothing about the file itself, so the link is not declared
  // missing because of them.
  if (status < 200 || status > 299) co_return link_check("offline");

  std::optional<GraphItem> item = read_graph_item(response->body);
  // A successful reply can still describe a folder or a deleted item, and neither is a file to
  // open.
  if (!item || item->folder || item->deleted) co_return link_check("missing");
  // A file that moved to another drive is not the file the link was saved for.
  if (item->parent_drive_id && !item->parent_drive_id->empty() &&
      !constant_time_equal(*item->parent_drive_id, drive_id)) {
    co_return link_check("missing");
  }
  FileClassification kind = classify_supported_file(item->name, item->file_mime_type.value_or(""));
  const std::string modified = item->last_modified.value_or("");
  // The kind is settled before the size because the size limit depends on it.
  if (!kind.supported) co_return link_check("unsupported", item->name, modified);
  // An item without a size passes this test, and one of exactly the limit does too.
  if (item->size && *item->size > kind.size_limit) co_return link_check("too_large", item->name, modified);
  co_return link_check("ready", item->name, modified);
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_download_link(MicrosoftAuthStore& store,
                                                                                 std::string account_id,
                                                                                 std::string drive_id,
                                                                                 std::string item_id) {
  std::optional<std::string_view> account =
      co_await base::run_blocking([&] { return check_link_account(store, account_id); });
  if (account) co_return std::unexpected(std::string(*account));
  if (!ids_are_valid(drive_id, item_id)) co_return std::unexpected(std::string("missing"));
  // The drive and the item travel as one id, joined by "~".
  auto file = co_await download_microsoft_item(store, drive_id + "~" + item_id);
  if (!file) co_return std::unexpected(link_download_error(std::move(file.error())));
  co_return write_downloaded_file(*file);
}

// This is no coroutine itself: it moves the texts into the one above, whose by-value parameters
// keep them alive across its waits.
asio::awaitable<std::string> microsoft_check_link(std::string account_id, std::string drive_id,
                                                  std::string item_id) {
  return microsoft_check_link(microsoft_auth_store(), std::move(account_id), std::move(drive_id),
                              std::move(item_id));
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_download_link(std::string account_id,
                                                                                 std::string drive_id,
                                                                                 std::string item_id) {
  return microsoft_download_link(microsoft_auth_store(), std::move(account_id), std::move(drive_id),
                                 std::move(item_id));
}

}  // namespace services
