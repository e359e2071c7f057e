#include "base/folder_lock.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace base {

std::expected<FolderLock, std::error_code> FolderLock::acquire(const std::filesystem::path& folder) {
  // flock belongs to the open file description, so two threads of one process that each open the folder
  // exclude each other as two processes do.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    std::error_code ec(errno, std::system_category());
    ::close(fd);
    return std::unexpected(ec);
  }
  return FolderLock(fd);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace base
