// Which cloud files the program can read, and how large each kind may be; and the drive item ids that
// may be put into a Graph path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace services {

// PDF, Word and plain text: 100 MiB.
inline constexpr std::uint64_t kDocumentSizeLimit = 104'857'600;
// JPEG, PNG and WebP pictures: 3,500,000 bytes (decimal).
inline constexpr std::uint64_t kImageSizeLimit = 3'500'000;

struct FileClassification {
  bool supported = false;
  std::uint64_t size_limit = 0;  // bytes, inclusive; 0 when unsupported
  std::string mime_type;
};

// The file name's ending decides first (ASCII case ignored): .pdf, .docx, .txt, .jpg, .jpeg, .png, .webp.
// Otherwise the reported MIME type, trimmed of white space and lower-cased in ASCII, must be one of the
// supported types exactly; an empty one reads as "application/octet-stream".
FileClassification classify_supported_file(std::string_view name, std::string_view mime_type);

// 1 to 256 bytes, each an ASCII letter or digit, "!", ".", "_" or "-".
bool is_valid_item_id(std::string_view id);

// "drives/{driveId}/items/{itemId}" for "{driveId}~{itemId}", else "me/drive/items/{id}"; nothing when a
// part breaks the item-id rule (a second "~" included). Nothing is trimmed.
std::optional<std::string> item_id_to_path(std::string_view id);

}  // namespace services
