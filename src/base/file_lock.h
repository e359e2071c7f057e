// An exclusive lock that every thread and process writing a set of files takes, so that a file a writer
// left behind when it died can be told from one a live writer is still making.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/file.h"
#include "base/unique_fd.h"

namespace base {

class FileLock {
 public:
  // Waits until no other holder has the lock named by the regular file `lock_file` (created, owner-only,
  // when missing; never through a link), then holds it. The lock is advisory: only those who take it are
  // kept out. It ends with the object, and with the process if that dies first. Holders in this process
  // also exclude each other by a mutex of the path's own, since a file system may lock per process.
  static std::expected<FileLock, std::error_code> acquire(const std::filesystem::path& lock_file);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() = default;

 private:
  FileLock(std::unique_lock<std::mutex> in_process, UniqueFd fd)
      : in_process_(std::move(in_process)), fd_(std::move(fd)) {}
  // Released after the file lock: members end in reverse order.
  std::unique_lock<std::mutex> in_process_;
  UniqueFd fd_;
};

// "<target>.lock": the lock file of a file whose writers have no lock of their own.
std::filesystem::path lock_file_of(const std::filesystem::path& target);

// Replaces `target` the way every writer of it does: with `lock_file` held, every twin of `family` is a
// leftover of a writer that died and is removed, then `data` replaces the target (write_file_atomic). A
// lock that cannot be taken fails the write.
std::expected<void, std::error_code> write_file_locked(const std::filesystem::path& target,
                                                       const std::filesystem::path& family,
                                                       const std::filesystem::path& lock_file,
                                                       std::string_view data,
                                                       const AtomicWriteOptions& options = {});

}  // namespace base
