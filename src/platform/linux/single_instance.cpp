#include "platform/single_instance.h"

#include <cerrno>
#include <charconv>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"
#include "platform/paths.h"

namespace platform {

std::filesystem::path single_instance_lock_path(std::string_view name) {
  if (auto runtime = runtime_dir()) return *runtime / (std::string(name) + ".lock");
  return temp_dir() / (std::string(name) + "-" + std::to_string(::geteuid()) + ".lock");
}

InstanceLock acquire_instance_lock_file(const std::filesystem::path& path) {
  // O_NOFOLLOW: a link planted under the name is refused rather than followed to some other file.
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) return InstanceLock::unavailable;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    return InstanceLock::unavailable;
  }
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return errno == EWOULDBLOCK ? InstanceLock::held_elsewhere : InstanceLock::unavailable;
  // Who holds it, for a second start to find our window; a failure only costs that search.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), pid.data(), pid.size(), 0);
  // Held for the life of the process: the descriptor is never closed.
  (void)fd.release();
  return InstanceLock::acquired;
}

std::optional<int> instance_lock_holder(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  char text[16] = {};
  ssize_t n = ::pread(fd.get(), text, sizeof text - 1, 0);
  if (n <= 0) return std::nullopt;
  int pid = 0;
  auto [end, ec] = std::from_chars(text, text + n, pid);
  if (ec != std::errc() || pid <= 0 || end == text || (end != text + n && *end != '\n')) return std::nullopt;
  return pid;
}

InstanceLock acquire_single_instance_lock(std::string_view name) {
  return acquire_instance_lock_file(single_instance_lock_path(name));
}

}  // namespace platform
