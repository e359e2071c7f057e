// Small file helpers for tests that build folder trees.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test {

// Creates the file (and its missing parent folders) with `content`; throws on failure.
void write_text(const std::filesystem::path& path, std::string_view content);
// The whole content of the file; throws on failure.
std::string read_text(const std::filesystem::path& path);
// Whether the entry itself exists (a dangling link does).
bool entry_exists(const std::filesystem::path& path);

}  // namespace test
