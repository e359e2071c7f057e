// Whole-file reads and the atomic replace that every rewritten file goes through.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/secure.h"

namespace base {

// Reads the whole file; the error is the system's.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);
// The same into memory that is zeroed when it is dropped, for files that hold secrets: no copy of the
// content is left behind in a buffer of its own.
std::expected<SecretBytes, std::error_code> read_secret_file(const std::filesystem::path& path);

struct AtomicWriteOptions {
  // Permission bits of the new file (before the umask).
  unsigned mode = 0644;
  // Flush the file and its folder to disk, so that a power loss leaves the old or the new content.
  bool sync = true;
  // Create the twin as a new file and fail with EEXIST when it exists, instead of truncating it: an
  // existing twin belongs to another writer or was left by a crash, and only the caller can tell which.
  bool exclusive_twin = false;
  // Replace an existing target. When false the target is only ever created: a target that exists, also
  // one that appears while the write runs, fails the write with EEXIST and keeps its content.
  bool replace = true;
};

// Writes `data` to the temporary twin `tmp` (created or truncated, never through a link), flushes it,
// then renames it over `target` in one step. A reader sees either the old or the new content, never a
// torn file. On failure the twin is removed and the target is untouched.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       const std::filesystem::path& tmp, std::string_view data,
                                                       const AtomicWriteOptions& options = {});

// Flushes a folder's entries (after a rename or an unlink in it).
std::error_code sync_directory(const std::filesystem::path& folder);

// Creates `folder` and every missing parent, each new one with owner-only access (0700). Folders that
// exist are left as they are.
std::error_code create_private_directories(const std::filesystem::path& folder);

// Creates an empty file with the permission bits `mode` (before the umask); fails with EEXIST when the
// name exists already, a link included.
std::error_code create_new_file(const std::filesystem::path& path, unsigned mode);

}  // namespace base
