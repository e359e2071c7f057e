// An exclusive lock on a folder that every process and thread taking it respects, so that writers of the
// folder's files can tell a file of a live writer from one left behind by a crash.
#pragma once

#include <expected>
#include <filesystem>
#include <system_error>

namespace base {

class FolderLock {
 public:
  // Waits until no other holder has the folder, then holds it. The lock is advisory: only those who take
  // it are kept out. It ends with the object, and with the process if that dies first.
  static std::expected<FolderLock, std::error_code> acquire(const std::filesystem::path& folder);

  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace base
