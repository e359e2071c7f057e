/*
 * Presents a folder tree as policy storage: a key is a folder, and the entries in it that are not
 * folders are its value names. A root is first turned into a folder, then the key path is opened
 * below it and listed. A missing key is a successful empty result, while other failures to open it
 * are errors.
 */
#include "platform/policy_tree.h"

#include <cerrno>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "deployment_settings.h"
#include "platform/paths.h"

namespace platform {
namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

std::filesystem::path machine_policies() {
#ifdef BRIMLA_TESTING
  if (const char* dir = std::getenv("BRIMLA_TEST_MACHINE_POLICIES"); dir != nullptr && dir[0] == '/')
    return dir;
#endif
  return std::filesystem::path("/etc") / deployment::kIdentifier / "policies";
}

bool is_subkey(int folder, const dirent& entry) {
  if (entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_UNKNOWN) return false;
  struct stat st {};
  // Some file systems don't report entry types, so the entry itself is asked. Links are not
  // followed: a link to a folder counts as a value.
  return ::fstatat(folder, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> policy_root_folder(PolicyRoot root) {
  if (root == PolicyRoot::local_machine) return machine_policies();
  auto config = roaming_app_data();
  if (!config) return std::nullopt;
  return *config / deployment::kIdentifier / "policies";
}

std::expected<std::optional<PolicyValueNames>, std::error_code> read_policy_value_names_in(
    const std::filesystem::path& root_folder, std::string_view key_path) {
  // Dropping a leading slash matters, because joining an absolute path would replace the root
  // folder.
  auto path = root_folder / std::filesystem::path(key_path).relative_path();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<PolicyValueNames>();
    return std::unexpected(last_error());
  }
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    // The error is saved before close, which may overwrite errno.
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  PolicyValueNames values;
  for (;;) {
    // A null entry means either the end or a failure, and only errno tells them apart. After a
    // failure the names read so far are returned with complete set to false.
    errno = 0;
    dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      values.complete = errno == 0;
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || is_subkey(fd, *entry)) continue;
    values.names.emplace_back(name);
  }
  ::closedir(folder);
  return std::optional<PolicyValueNames>(std::move(values));
}

std::expected<std::optional<PolicyValueNames>, std::error_code> read_policy_value_names(
    PolicyRoot root, std::string_view key_path) {
  auto folder = policy_root_folder(root);
  if (!folder) return std::optional<PolicyValueNames>();
  return read_policy_value_names_in(*folder, key_path);
}

}  // namespace platform
