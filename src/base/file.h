// Whole-file reads and the atomic replace that every rewritten file goes through.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/secure.h"

namespace base {

// The bound of a reader that names none; every reader of our own files names a tighter one.
inline constexpr std::size_t kDefaultReadLimit = 16 * 1024 * 1024;

// Reads the whole file; the error is the system's. Only a regular file is read: the file is opened
// without waiting (a FIFO or a device planted in its place never blocks the caller) and anything else
// answers EINVAL. A file longer than `max_size` bytes answers EFBIG.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t max_size = kDefaultReadLimit);
// The same into memory that is zeroed when it is dropped, for files that hold secrets: no copy of the
// content is left behind in a buffer of its own. A link in the file's place is not followed (ELOOP).
std::expected<SecretBytes, std::error_code> read_secret_file(const std::filesystem::path& path,
                                                             std::size_t max_size);

struct AtomicWriteOptions {
  // Permission bits of the new file, exactly, whatever the umask.
  unsigned mode = 0600;
  // Let the umask narrow `mode`, for files whose readers the user decides on (a saved document).
  bool umask_applies = false;
  // Flush the file and its folder to disk, so that a power loss leaves the old or the new content.
  bool sync = true;
  // Replace an existing target. When false the target is only ever created: a target that exists, also
  // one that appears while the write runs, fails the write with EEXIST and keeps its content.
  bool replace = true;
};

// The name of one write's twin in the family `family`: the family's name with this process's id and a
// number of its own put before the last extension ("settings.json.tmp" gives
// "settings.json.4711.3.tmp", "vault-key.tmp" gives "vault-key.4711.4.tmp"). Every call answers a new
// name.
std::filesystem::path twin_of_this_write(const std::filesystem::path& family);

// Whether `name` is the file name of a twin of the family `family_name` (a file name): one made by
// twin_of_this_write ("<stem>.<anything>.<extension>"), or the family's own name, which older versions
// wrote to.
bool is_twin_of(std::string_view family_name, std::string_view name);

// Removes every twin of `family` from its folder: for writers that hold the lock all writers of the file
// take, under which no twin belongs to a live write. Failures are ignored.
void remove_twins(const std::filesystem::path& family);

// Writes `data` to a new twin of its own (twin_of_this_write of `family`, created as a new file, never
// through a link), flushes it, then renames it over `target` in one step. Several threads and processes
// may replace one target at once: each write has its own twin, and only its writer removes it. A reader
// sees the old or a new content, never a torn file; the write that renames last wins. On failure the
// twin is removed and the target is untouched.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       const std::filesystem::path& family,
                                                       std::string_view data,
                                                       const AtomicWriteOptions& options = {});

// Flushes a folder's entries (after a rename or an unlink in it).
std::error_code sync_directory(const std::filesystem::path& folder);

// Creates `folder` and every missing parent, each new one with owner-only access (0700) whatever the
// umask. Folders that exist are left as they are.
std::error_code create_private_directories(const std::filesystem::path& folder);

// Creates `folder` and every missing parent with `mode` narrowed by the umask; a `mode` without write
// bits for others keeps them out whatever the umask.
std::error_code create_directories(const std::filesystem::path& folder, unsigned mode);

// A folder that only this program uses: created like create_private_directories, and when it exists
// already, is this user's and is no link, closed to everyone else (0700).
std::error_code make_private_directory(const std::filesystem::path& folder);

// Whether `folder` may hold this user's secrets: the folder itself, no link, owned by this user, with no
// access for anyone else, in a parent folder of this user's (or the system's) that nobody else may change.
// ENOENT when it does not exist, EPERM when it may not be used.
std::error_code check_private_folder(const std::filesystem::path& folder);

// Creates an empty file with the permission bits `mode` exactly; fails with EEXIST when the name exists
// already, a link included.
std::error_code create_new_file(const std::filesystem::path& path, unsigned mode);

}  // namespace base
