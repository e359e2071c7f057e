// Small file helpers for tests that build folder trees.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace test {

// Creates the file (and its missing parent folders) with `content`; throws on failure.
void write_text(const std::filesystem::path& path, std::string_view content);
// The whole content of the file; throws on failure.
std::string read_text(const std::filesystem::path& path);
// Whether the entry itself exists (a dangling link does).
bool entry_exists(const std::filesystem::path& path);
// The permission bits of the entry itself (a link is not followed); 0 when it does not exist.
unsigned mode_of(const std::filesystem::path& path);
// The names of the entries in `folder`, sorted.
std::set<std::string> names_in(const std::filesystem::path& folder);

}  // namespace test
