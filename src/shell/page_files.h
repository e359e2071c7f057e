// Lookups in the packed page files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/page_tables.h"

namespace shell {

// The file packed under `key` ("/assets/app.js"), or nothing. Hashes the key once.
const PackedFile* find_page_file(const PageTables& tables, std::string_view key);

// The file's bytes, decoded anew on every call. Nothing when the packed bytes are damaged.
std::optional<std::string> read_page_file(const PageTables& tables, const PackedFile& file);

// The content-security hash sources that belong to the page `key`: every script file's hash, then the
// page's own inline-script hashes.
std::vector<std::string_view> page_hash_sources(const PageTables& tables, std::string_view key);

}  // namespace shell
