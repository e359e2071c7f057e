// Browsing and searching the signed-in user's OneDrive, 50 items a page, as flat records that already
// say whether the program can read each file and whether it is too large.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/json.h"
#include "services/microsoft/auth_store.h"
#include "services/microsoft/graph_item.h"

namespace services {

struct CloudItem {
  std::string id;        // "{driveId}~{itemId}" when the drive id is valid, else the item id
  std::string drive_id;  // empty unless valid by the item-id rule
  std::string item_id;
  std::string name;
  bool is_folder = false;
  std::uint64_t size = 0;
  std::string mime_type;  // empty for folders
  std::string modified_at;
  bool supported = true;
  bool too_large = false;
};

// Graph's items in order, without those whose id or name is empty.
std::vector<CloudItem> to_cloud_items(std::span<const GraphItem> items);
// {"id","driveId","itemId","name","isFolder","size","mimeType","modifiedAt","supported","tooLarge"}.
base::Json cloud_item_json(const CloudItem& item);

// Whether `url` may be fetched with the user's token: the scheme, host and port (written or the scheme's
// default) of `base`, and no user name or password. Path and query are not examined.
bool is_same_graph_origin(std::string_view url, std::string_view base);

// "q='…'" of a search: apostrophes doubled, then every byte but ASCII letters, digits and "-._~"
// percent-encoded.
std::string encode_search_text(std::string_view query);

// The command `microsoft_list`: {"items":[…],"nextLink":token or null}, or an error text.
asio::awaitable<std::expected<std::string, std::string>> microsoft_list(std::optional<std::string> folder_id,
                                                                        std::optional<std::string> query,
                                                                        std::optional<std::string> next_link);
asio::awaitable<std::expected<std::string, std::string>> microsoft_list(MicrosoftAuthStore& store,
                                                                        std::optional<std::string> folder_id,
                                                                        std::optional<std::string> query,
                                                                        std::optional<std::string> next_link);

}  // namespace services
