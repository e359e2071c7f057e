/*
 * Finds packed files by key through a perfect hash and unpacks them on request. The tables are
 * only read, and returned pointers and views point into them.
 */
#include "shell/page_files.h"

#include "base/brotli.h"

namespace shell {

const PackedFile* find_page_file(const PageTables& tables, std::string_view key) {
  auto slot = base::perfect_hash_lookup(tables.file_index, key);
  if (!slot || *slot >= tables.files.size()) return nullptr;
  const PackedFile& file = tables.files[*slot];
  // A hash can give a slot for a key that was never packed, so the stored key decides.
  return file.key == key ? &file : nullptr;
}

std::optional<std::string> read_page_file(const PageTables& tables, const PackedFile& file) {
  // The offset is tested first so the subtraction cannot wrap: with a 100-byte blob and offset 90,
  // a size of 20 exceeds the 10 left and is refused.
  if (file.offset > tables.blob.size() || file.compressed_size > tables.blob.size() - file.offset) {
    return std::nullopt;
  }
  return base::brotli_decompress(tables.blob.subspan(file.offset, file.compressed_size), file.size);
}

std::vector<std::string_view> page_hash_sources(const PageTables& tables, std::string_view key) {
  std::vector<std::string_view> sources(tables.script_hashes.begin(), tables.script_hashes.end());
  auto slot = base::perfect_hash_lookup(tables.page_index, key);
  // A key without an entry of its own still gets the script hashes.
  if (slot && *slot < tables.page_hashes.size() && tables.page_hashes[*slot].key == key) {
    const auto& own = tables.page_hashes[*slot].hashes;
    sources.insert(sources.end(), own.begin(), own.end());
  }
  return sources;
}

}  // namespace shell
