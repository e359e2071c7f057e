// Whole-file reads and the atomic replace that every rewritten file goes through.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

// Reads the whole file; the error is the system's.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

struct AtomicWriteOptions {
  // Permission bits of the new file (before the umask).
  unsigned mode = 0644;
  // Flush the file and its folder to disk, so that a power loss leaves the old or the new content.
  bool sync = true;
};

// Writes `data` to the temporary twin `tmp` (created or truncated, never through a link), flushes it,
// then renames it over `target` in one step. A reader sees either the old or the new content, never a
// torn file. On failure the twin is removed and the target is untouched.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       const std::filesystem::path& tmp, std::string_view data,
                                                       const AtomicWriteOptions& options = {});

// Flushes a folder's entries (after a rename or an unlink in it).
std::error_code sync_directory(const std::filesystem::path& folder);

}  // namespace base
