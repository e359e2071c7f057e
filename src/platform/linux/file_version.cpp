/*
 * Finds the version resource of a PE image held in memory and returns its file and product version
 * numbers. pe::Image turns image addresses into file offsets, find_entry and subdirectory walk the
 * resource tree down to a leaf, and the block it points to is then decoded. Offsets and lengths
 * come from the file itself, so they are checked against their span before u16 or u32 reads there.
 */
#include "platform/file_version.h"

#include <optional>

#include "platform/linux/pe_image.h"

namespace platform {
namespace {

constexpr std::uint32_t kVersionResourceType = 16;  // RT_VERSION
constexpr std::uint32_t kVersionResourceName = 1;   // VS_VERSION_INFO
// Set in an entry's first field when the name is a text instead of a number.
constexpr std::uint32_t kNamedEntry = 0x80000000;
// Set in an entry's target when it leads to another directory instead of a data entry; the other
// 31 bits are an offset from the start of the tree.
constexpr std::uint32_t kSubdirectory = 0x80000000;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
constexpr std::size_t kBlockHeaderSize = 6;  // wLength, wValueLength, wType
constexpr std::size_t kFixedInfoSize = 52;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;

// Little-endian: the bytes 34 12 give 0x1234. There is no bounds check, so the caller must know
// that both bytes exist.
std::uint16_t u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Widened before shifting, because a high byte of 0x80 or more would reach the sign bit of an
  // int.
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

struct Entry {
  std::uint32_t name;
  std::uint32_t target;
};

// The entries of the resource directory at `at` (an offset into the resource data `tree`); `wanted`
// picks one by its numeric name, nothing picks the first entry.
std::optional<Entry> find_entry(std::span<const std::uint8_t> tree, std::uint64_t at,
                                std::optional<std::uint32_t> wanted) {
  // The first test keeps the subtraction from wrapping below zero.
  if (at > tree.size() || tree.size() - at < kDirectoryHeaderSize) return std::nullopt;
  // Entries with text names and entries with numbers are counted separately but stored in one run.
  const std::uint64_t count = std::uint64_t{u16(tree, at + 12)} + u16(tree, at + 14);
  const std::uint64_t entries = at + kDirectoryHeaderSize;
  // Dividing the space left avoids a product taken from the file: a tree of 40 bytes read at 0 has
  // 24 left, room for 3 entries.
  if (count > (tree.size() - entries) / kEntrySize) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    Entry entry{u32(tree, entries + i * kEntrySize), u32(tree, entries + i * kEntrySize + 4)};
    if (!wanted || ((entry.name & kNamedEntry) == 0 && entry.name == *wanted)) return entry;
  }
  return std::nullopt;
}

// The next level's directory offset, when `entry` leads to one.
std::optional<std::uint64_t> subdirectory(const std::optional<Entry>& entry) {
  if (!entry || (entry->target & kSubdirectory) == 0) return std::nullopt;
  // A target of 0x80000018 gives offset 0x18.
  return entry->target & ~kSubdirectory;
}

}  // namespace

std::expected<FixedFileVersion, FileVersionError> read_file_version(std::span<const std::uint8_t> file) {
  auto image = pe::Image::parse(file);
  if (!image) return std::unexpected(FileVersionError::absent);
  auto directory = image->data_directory(pe::kResourceDirectory);
  if (!directory || directory->address == 0 || directory->size == 0)
    return std::unexpected(FileVersionError::absent);
  auto tree_at = image->rva_to_offset(directory->address, directory->size);
  if (!tree_at) return std::unexpected(FileVersionError::absent);
  const auto tree = file.subspan(*tree_at, directory->size);

  // Three levels: type, name, language.
  auto names = subdirectory(find_entry(tree, 0, kVersionResourceType));
  if (!names) return std::unexpected(FileVersionError::absent);
  auto languages = subdirectory(find_entry(tree, *names, kVersionResourceName));
  if (!languages) return std::unexpected(FileVersionError::absent);
  // Any language will do, so the first one listed is taken.
  auto leaf = find_entry(tree, *languages, std::nullopt);
  if (!leaf || (leaf->target & kSubdirectory) != 0 || leaf->target > tree.size() ||
      tree.size() - leaf->target < kDataEntrySize)
    return std::unexpected(FileVersionError::absent);
  // Unlike the offsets inside the tree, this is an image address and has to go through
  // rva_to_offset.
  const std::uint32_t data_rva = u32(tree, leaf->target);
  const std::uint32_t data_size = u32(tree, leaf->target + 4);
  if (data_size == 0) return std::unexpected(FileVersionError::absent);

  // From here on the resource exists; what is wrong with it makes it unreadable.
  auto data_at = image->rva_to_offset(data_rva, data_size);
  if (!data_at) return std::unexpected(FileVersionError::unreadable);
  const auto block = file.subspan(*data_at, data_size);
  if (block.size() < kBlockHeaderSize) return std::unexpected(FileVersionError::unreadable);
  const std::size_t length = u16(block, 0);
  const std::size_t value_length = u16(block, 2);
  // The block's own length may be shorter than the resource, and the checks below hold to it.
  if (length > block.size() || length < kBlockHeaderSize)
    return std::unexpected(FileVersionError::unreadable);
  // The key is a NUL-terminated UTF-16 text; the value follows it at the next 32-bit boundary.
  std::size_t at = kBlockHeaderSize;
  while (at + 2 <= length && u16(block, at) != 0) at += 2;
  // The loop ran out of block without meeting the terminator.
  if (at + 2 > length) return std::unexpected(FileVersionError::unreadable);
  // A key of 15 characters ends at 6 + 30 = 36; past its terminator that is 38, rounded up to 40.
  at = (at + 2 + 3) & ~std::size_t{3};
  // Rounding up can carry the position past the end, so that is tested before the subtraction.
  if (value_length < kFixedInfoSize || at > length || length - at < kFixedInfoSize)
    return std::unexpected(FileVersionError::unreadable);
  if (u32(block, at) != kFixedInfoSignature) return std::unexpected(FileVersionError::unreadable);
  return FixedFileVersion{.file_version_ms = u32(block, at + 8),
                          .file_version_ls = u32(block, at + 12),
                          .product_version_ms = u32(block, at + 16),
                          .product_version_ls = u32(block, at + 20)};
}

}  // namespace platform
