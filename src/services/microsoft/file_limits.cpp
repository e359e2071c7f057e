/*
 * Decides from a file's name or reported MIME type whether it can be read and how large it may be,
 * and turns item ids into Graph paths. Both type checks walk the same table, so a new row serves
 * names and MIME types alike.
 */
#include "services/microsoft/file_limits.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "base/utf8.h"

namespace services {
namespace {

struct SupportedType {
  std::string_view ending;
  std::string_view mime_type;
  std::uint64_t limit;
};

constexpr std::string_view kDocx = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// In the order the endings are tested.
constexpr std::array<SupportedType, 7> kByEnding = {{
    {".pdf", "application/pdf", kDocumentSizeLimit},
    {".docx", kDocx, kDocumentSizeLimit},
    {".txt", "text/plain", kDocumentSizeLimit},
    {".jpg", "image/jpeg", kImageSizeLimit},
    {".jpeg", "image/jpeg", kImageSizeLimit},
    {".png", "image/png", kImageSizeLimit},
    {".webp", "image/webp", kImageSizeLimit},
}};

// Bytes outside A to Z, those of UTF-8 letters included, stay as they are, whatever the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool is_item_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '!' || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

FileClassification classify_supported_file(std::string_view name, std::string_view mime_type) {
  const std::string lower_name = ascii_lower(name);
  // A known ending wins over the reported type: "a.PDF" reported as image/png is a PDF with the
  // document limit.
  for (const SupportedType& type : kByEnding) {
    // A name that is only the ending counts (".png" is a PNG).
    if (lower_name.ends_with(type.ending)) return {true, type.limit, std::string(type.mime_type)};
  }
  std::string reported = ascii_lower(base::trim_white_space(mime_type));
  if (reported.empty()) return {false, 0, "application/octet-stream"};
  for (const SupportedType& type : kByEnding) {
    // The whole text must match, so "text/plain; charset=utf-8" is unsupported. image/jpeg stands
    // in two rows with the same limit, so the first hit is enough.
    if (reported == type.mime_type) return {true, type.limit, std::move(reported)};
  }
  return {false, 0, std::move(reported)};
}

bool is_valid_item_id(std::string_view id) {
  return !id.empty() && id.size() <= 256 && std::all_of(id.begin(), id.end(), is_item_id_byte);
}

std::optional<std::string> item_id_to_path(std::string_view id) {
  // The split is at the first "~". "d~i" becomes "drives/d/items/i"; in "d~i~x" the second "~"
  // stays in the item part and fails the id check, and "~i" fails for its empty drive.
  std::size_t tilde = id.find('~');
  if (tilde == std::string_view::npos) {
    if (!is_valid_item_id(id)) return std::nullopt;
    return "me/drive/items/" + std::string(id);
  }
  std::string_view drive = id.substr(0, tilde);
  std::string_view item = id.substr(tilde + 1);
  if (!is_valid_item_id(drive) || !is_valid_item_id(item)) return std::nullopt;
  return "drives/" + std::string(drive) + "/items/" + std::string(item);
}

}  // namespace services
