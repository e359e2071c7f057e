// The layout of the packed page files, as the page packer generates it at build time. Plain constant
// data: nothing here is built or read at run time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/perfect_hash.h"

namespace shell {

// The value of the nonce attribute that the packer gives every <style> element of an HTML file; each
// is replaced by a fresh number when the page is served.
inline constexpr std::string_view kStyleNoncePlaceholder = "brimla-style-nonce-6f1c2a";

struct PackedFile {
  std::string_view key;  // "/assets/app.js": the path from the page root
  std::uint64_t offset;  // of the compressed bytes in the blob
  std::uint64_t compressed_size;
  std::uint64_t size;          // decoded
  std::uint32_t style_nonces;  // placeholders in the decoded text (HTML files only)
};

// The inline-script hash sources of one HTML file.
struct PageHashList {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct PageTables {
  std::span<const std::uint8_t> blob;  // every file's compressed bytes
  // In slot order of `file_index`: the file for key k is files[slot(k)] when its key equals k.
  std::span<const PackedFile> files;
  base::PerfectHashView file_index;
  // 'sha256-...' for every ".js" and ".mjs" file, in key order.
  std::span<const std::string_view> script_hashes;
  // In slot order of `page_index`, over the keys that end in ".html".
  std::span<const PageHashList> page_hashes;
  base::PerfectHashView page_index;
};

}  // namespace shell
