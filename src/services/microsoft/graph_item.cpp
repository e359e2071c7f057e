/*
 * Turns a JSON reply body from Graph into plain values, and gives nothing at all rather than a
 * half-read result when a member it looks at has the wrong type. Both entry points parse the text
 * and pass the objects to read_item, so a single item and the items of a page obey the same rules.
 * Members that may be missing go through present and read_optional_text, which treat null like
 * absence.
 */
#include "services/microsoft/graph_item.h"

#include <array>
#include <span>
#include <utility>

#include "base/json.h"

namespace services {
namespace {

constexpr std::array<std::string_view, 8> kItemFields = {
    "id", "name", "size", "folder", "file", "lastModifiedDateTime", "parentReference", "deleted"};
constexpr std::array<std::string_view, 1> kFileFields = {"mimeType"};
constexpr std::array<std::string_view, 1> kParentFields = {"driveId"};
constexpr std::array<std::string_view, 2> kListFields = {"value", "@odata.nextLink"};

// The member, or nullptr when it is absent or null.
const base::Json* present(const base::Record& record, std::string_view field) {
  const base::Json* value = record.get(field);
  return value == nullptr || value->is_null() ? nullptr : value;
}

// A text member that may be absent or null: true when it was read (or is absent).
bool read_optional_text(const base::Record& record, std::string_view field, std::optional<std::string>& out) {
  const base::Json* value = present(record, field);
  // Absence is a success that leaves `out` as it was; only a value that is not text fails.
  if (value == nullptr) return true;
  auto text = base::json_string(*value);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

// The one text member of a facet object ({"mimeType"} of "file", {"driveId"} of "parentReference").
bool read_facet_text(const base::Json& facet, std::span<const std::string_view> fields, std::string_view what,
                     std::optional<std::string>& out) {
  if (!facet.is_object()) return false;
  auto record = base::Record::read(facet, fields, what);
  // Reads the first name in `fields`, so the list must not be empty.
  return record && read_optional_text(*record, fields[0], out);
}

std::optional<GraphItem> read_item(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto record = base::Record::read(value, kItemFields, "struct GraphItem");
  if (!record) return std::nullopt;
  GraphItem item;
  // A missing id or name leaves the text empty and the item is still read; to_cloud_items later
  // leaves such an item out.
  for (auto [field, out] : {std::pair{"id", &item.id}, std::pair{"name", &item.name}}) {
    // Uses get and not present, because a null has to reach json_string to be refused.
    const base::Json* member = record->get(field);
    if (member == nullptr) continue;
    auto text = base::json_string(*member);  // null included: refused
    if (!text) return std::nullopt;
    *out = std::move(*text);
  }
  if (const base::Json* size = present(*record, "size")) {
    // The upper bound is the whole 64-bit range, so the number's form and sign decide, not a size
    // limit.
    auto bytes = base::json_unsigned(*size, UINT64_MAX, "u64");
    if (!bytes) return std::nullopt;
    item.size = *bytes;
  }
  // Only presence counts: an empty object, "folder":{}, already makes the item a folder.
  item.folder = present(*record, "folder") != nullptr;
  item.deleted = present(*record, "deleted") != nullptr;
  if (const base::Json* file = present(*record, "file")) {
    if (!read_facet_text(*file, kFileFields, "struct GraphFileFacet", item.file_mime_type))
      return std::nullopt;
  }
  if (const base::Json* parent = present(*record, "parentReference")) {
    if (!read_facet_text(*parent, kParentFields, "struct GraphParent", item.parent_drive_id))
      return std::nullopt;
  }
  if (!read_optional_text(*record, "lastModifiedDateTime", item.last_modified)) return std::nullopt;
  return item;
}

}  // namespace

std::optional<GraphItem> read_graph_item(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed) return std::nullopt;
  return read_item(*parsed);
}

std::optional<GraphListReply> read_graph_list_reply(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto record = base::Record::read(*parsed, kListFields, "struct GraphListReply");
  if (!record) return std::nullopt;
  GraphListReply reply;
  // A missing "value" gives an empty page, but a null one is not an array and refuses the reply.
  if (const base::Json* items = record->get("value")) {
    if (!items->is_array()) return std::nullopt;
    reply.value.reserve(items->size());
    for (const base::Json& item : *items) {
      auto read = read_item(item);
      // One unreadable item refuses the page, so a listing is never silently short.
      if (!read) return std::nullopt;
      reply.value.push_back(std::move(*read));
    }
  }
  if (!read_optional_text(*record, "@odata.nextLink", reply.next_link)) return std::nullopt;
  return reply;
}

}  // namespace services
