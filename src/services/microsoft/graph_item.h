// Graph's drive items as the OneDrive operations read them: one item (the metadata of a download or a
// saved link) and a page of a listing or a search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace services {

struct GraphItem {
  std::string id;    // empty when absent
  std::string name;  // empty when absent
  std::optional<std::uint64_t> size;
  bool folder = false;                         // the "folder" facet is present
  std::optional<std::string> file_mime_type;   // the "mimeType" of the "file" facet
  std::optional<std::string> last_modified;    // "lastModifiedDateTime"
  std::optional<std::string> parent_drive_id;  // the "driveId" of "parentReference"
  bool deleted = false;                        // the "deleted" facet is present
};

// A null value counts as absent for every key but "id" and "name"; other keys are skipped. A repeated
// key, a null "id" or "name", or a value of another type (a negative size, say) reads as nothing.
std::optional<GraphItem> read_graph_item(std::string_view body);

struct GraphListReply {
  std::vector<GraphItem> value;          // absent: empty
  std::optional<std::string> next_link;  // "@odata.nextLink"; absent or null: none
};

// Unreadable as a whole when any of its items is.
std::optional<GraphListReply> read_graph_list_reply(std::string_view body);

}  // namespace services
