#include "base/file_lock.h"

#include <cerrno>
#include <map>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace base {
namespace {

// One mutex per lock file path, kept for the life of the process (a program locks a handful of paths).
std::mutex& path_mutex(const std::filesystem::path& lock_file) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::lock_guard guard(registry_mutex);
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(lock_file, ec);
  if (ec) key = lock_file;
  auto& slot = registry[key.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& lock_file) {
  std::unique_lock in_process(path_mutex(lock_file));
  // Open for writing: an exclusive lock on a network file system needs it. Without waiting, so that a
  // FIFO planted in the lock's place is refused instead of blocking.
  UniqueFd fd(
      ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!fd.ok()) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
  }
  return FileLock(std::move(in_process), std::move(fd));
}

std::filesystem::path lock_file_of(const std::filesystem::path& target) {
  std::filesystem::path lock = target;
  lock += ".lock";
  return lock;
}

std::expected<void, std::error_code> write_file_locked(const std::filesystem::path& target,
                                                       const std::filesystem::path& family,
                                                       const std::filesystem::path& lock_file,
                                                       std::string_view data,
                                                       const AtomicWriteOptions& options) {
  auto lock = FileLock::acquire(lock_file);
  if (!lock) return std::unexpected(lock.error());
  remove_twins(family);
  return write_file_atomic(target, family, data, options);
}

}  // namespace base
