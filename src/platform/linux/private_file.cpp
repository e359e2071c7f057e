#include "platform/private_file.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "platform/paths.h"
#include "platform/secret_memory.h"

namespace platform {
namespace {

// The runtime folder when nobody but this user can list or change it (as the desktop makes it).
std::optional<std::filesystem::path> private_runtime_dir() {
  auto runtime = runtime_dir();
  if (!runtime) return std::nullopt;
  struct stat st {};
  if (::lstat(runtime->c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return runtime;
}

std::string random_letters() {
  std::array<std::uint8_t, 12> random{};
  fill_random(random);
  std::string letters;
  for (std::uint8_t byte : random) letters += fmt::format("{:02x}", byte);
  return letters;
}

bool write_new_file(const std::filesystem::path& path, std::string_view content) {
  // O_EXCL with O_NOFOLLOW: a name that exists, a planted link included, is never written through.
  base::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (!fd) return false;
  while (!content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::unlink(path.c_str());
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd.close() != 0) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::optional<PrivateFile> PrivateFile::create(std::string_view prefix, std::string_view suffix,
                                               std::string_view content) {
  const std::string name = fmt::format("{}{}{}", prefix, random_letters(), suffix);
  if (auto runtime = private_runtime_dir()) {
    if (write_new_file(*runtime / name, content)) return PrivateFile(*runtime / name, std::nullopt);
    return std::nullopt;
  }
  // The temporary folder is shared: mkdtemp makes a folder of a name nobody had and opens it to this
  // user alone.
  std::string folder = (temp_dir() / fmt::format("{}XXXXXX", prefix)).string();
  if (::mkdtemp(folder.data()) == nullptr) return std::nullopt;
  if (!write_new_file(std::filesystem::path(folder) / name, content)) {
    ::rmdir(folder.c_str());
    return std::nullopt;
  }
  return PrivateFile(std::filesystem::path(folder) / name, std::filesystem::path(folder));
}

PrivateFile::PrivateFile(PrivateFile&& other) noexcept
    : path_(std::move(other.path_)), folder_(std::move(other.folder_)) {
  other.path_.clear();
  other.folder_.reset();
}

PrivateFile::~PrivateFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
  if (folder_) ::rmdir(folder_->c_str());
}

}  // namespace platform
