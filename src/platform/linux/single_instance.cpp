#include "platform/single_instance.h"

#include <cerrno>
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
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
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
  // Held for the life of the process: the descriptor is never closed.
  (void)fd.release();
  return InstanceLock::acquired;
}

InstanceLock acquire_single_instance_lock(std::string_view name) {
  return acquire_instance_lock_file(single_instance_lock_path(name));
}

}  // namespace platform
