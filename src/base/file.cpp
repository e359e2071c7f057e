#include "base/file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace base {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::system_category()}; }
std::error_code error_of(int code) {
  return {code, std::system_category()};
}

// A leftover that is nobody's (or a twin of the same name in another pid namespace) takes a name; the
// next numbers are tried before the write gives up.
constexpr int kTwinNameAttempts = 64;

std::atomic<std::uint64_t> twin_counter{0};

// Gives `from` the name `to` unless `to` exists. Filesystems that cannot rename so get a hard link and
// an unlink, which no more replaces an existing name.
std::error_code move_without_replacing(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  ::unlink(from.c_str());
  return {};
}

// Opens a file for reading without waiting on it, and only when it is a regular file: a FIFO opened so
// answers at once, and neither it nor a device is ever read.
std::expected<UniqueFd, std::error_code> open_regular_file(const fs::path& path, bool follow_links,
                                                           struct stat& st) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.ok()) return std::unexpected(last_error());
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(error_of(EINVAL));
  return fd;
}

// One byte past the bound, so that a file longer than the bound is told from one that fills it.
std::size_t past(std::size_t max_size) {
  return max_size < SIZE_MAX ? max_size + 1 : SIZE_MAX;
}

// Reads until the end of the file into `out`, growing it as needed; more than `max_size` bytes answer
// EFBIG.
template <class Buffer>
std::error_code read_bounded(int fd, Buffer& out, std::size_t max_size) {
  std::size_t done = 0;
  for (;;) {
    if (done == out.size()) {
      if (done > max_size) return error_of(EFBIG);
      out.resize(std::min(std::max<std::size_t>(out.size() * 2, 4096), past(max_size)));
    }
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > max_size) return error_of(EFBIG);
  out.resize(done);
  return {};
}

// The size to start with: the file's own (one byte more, so the end is found without growing), within
// the bound.
std::size_t first_size(const struct stat& st, std::size_t max_size) {
  const auto size = static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0);
  return past(std::min(size, max_size));
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const fs::path& path, std::size_t max_size) {
  struct stat st {};
  auto fd = open_regular_file(path, /*follow_links=*/true, st);
  if (!fd) return std::unexpected(fd.error());
  std::string out(first_size(st, max_size), '\0');
  if (auto ec = read_bounded(fd->get(), out, max_size)) return std::unexpected(ec);
  return out;
}

std::expected<SecretBytes, std::error_code> read_secret_file(const fs::path& path, std::size_t max_size) {
  struct stat st {};
  auto fd = open_regular_file(path, /*follow_links=*/false, st);
  if (!fd) return std::unexpected(fd.error());
  // A file that grew meanwhile grows the buffer through SecretBytes, which zeroes the old block.
  SecretBytes out(first_size(st, max_size));
  if (auto ec = read_bounded(fd->get(), out, max_size)) return std::unexpected(ec);
  return out;
}

std::error_code sync_directory(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

fs::path twin_of_this_write(const fs::path& family) {
  const std::string name = family.filename().string();
  const std::size_t dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  const std::string stem = has_extension ? name.substr(0, dot) : name;
  const std::string extension = has_extension ? name.substr(dot) : std::string(".tmp");
  const std::uint64_t number = twin_counter.fetch_add(1, std::memory_order_relaxed);
  return family.parent_path() /
         (stem + "." + std::to_string(::getpid()) + "." + std::to_string(number) + extension);
}

bool is_twin_of(std::string_view family_name, std::string_view name) {
  if (name == family_name) return true;
  const std::size_t dot = family_name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot != 0;
  const std::string_view stem = has_extension ? family_name.substr(0, dot) : family_name;
  const std::string_view extension = has_extension ? family_name.substr(dot) : std::string_view(".tmp");
  // "<stem>." + at least one character + "<extension>"
  return name.size() > stem.size() + 1 + extension.size() && name.starts_with(stem) &&
         name[stem.size()] == '.' && name.ends_with(extension);
}

void remove_twins(const fs::path& family) {
  const std::string family_name = family.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(family.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_twin_of(family_name, name)) continue;
    std::error_code ignored;
    // Only files: a folder of that name is not a twin this program made.
    if (it->symlink_status(ignored).type() == fs::file_type::directory) continue;
    ::unlink(it->path().c_str());
  }
}

std::expected<void, std::error_code> write_file_atomic(const fs::path& target, const fs::path& family,
                                                       std::string_view data,
                                                       const AtomicWriteOptions& options) {
  fs::path twin;
  UniqueFd fd;
  const auto create_mode = static_cast<mode_t>(options.mode);
  for (int attempt = 0; attempt < kTwinNameAttempts && !fd.ok(); ++attempt) {
    twin = twin_of_this_write(family);
    fd.reset(::open(twin.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode));
    if (!fd.ok() && errno != EEXIST) return std::unexpected(last_error());
  }
  if (!fd.ok()) return std::unexpected(error_of(EEXIST));

  // From here on the twin is this write's own, and only this write removes it.
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    ::unlink(twin.c_str());
    return std::unexpected(ec);
  };
  if (!options.umask_applies && ::fchmod(fd.get(), create_mode) != 0) return fail(last_error());
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  if (options.sync && ::fsync(fd.get()) != 0) return fail(last_error());
  if (fd.close() != 0) return fail(last_error());
  if (options.replace) {
    if (::rename(twin.c_str(), target.c_str()) != 0) return fail(last_error());
  } else if (auto ec = move_without_replacing(twin, target)) {
    return fail(ec);
  }
  if (options.sync) sync_directory(target.parent_path());
  return {};
}

namespace {

// Creates every missing folder of `folder` with mkdir's `mode`; `after_create` then runs on each new one.
template <class AfterCreate>
std::error_code create_folders(const fs::path& folder, unsigned mode, AfterCreate after_create) {
  fs::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) == 0) {
      if (auto ec = after_create(prefix)) return ec;
      continue;
    }
    // An existing folder is fine whatever mkdir said (a parent that may not be written answers EACCES).
    const std::error_code mkdir_error = last_error();
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) return mkdir_error;
    if (!S_ISDIR(st.st_mode)) return error_of(ENOTDIR);
  }
  return {};
}

bool is_own_folder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::error_code create_private_directories(const fs::path& folder) {
  // The umask may take bits away from mkdir's mode, never add them; the owner's are put back.
  return create_folders(folder, 0700, [](const fs::path& created) -> std::error_code {
    if (::chmod(created.c_str(), 0700) != 0) return last_error();
    return {};
  });
}

std::error_code create_directories(const fs::path& folder, unsigned mode) {
  return create_folders(folder, mode, [](const fs::path&) { return std::error_code(); });
}

std::error_code make_private_directory(const fs::path& folder) {
  if (auto ec = create_private_directories(folder)) return ec;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return last_error();
  if (is_own_folder(st) && (st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return last_error();
  return {};
}

std::error_code check_private_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return last_error();
  if (!is_own_folder(st) || (st.st_mode & 077) != 0) return error_of(EPERM);
  // Whoever may change the parent may put a folder of their own in this one's place.
  const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
  struct stat up {};
  if (::stat(parent.c_str(), &up) != 0) return last_error();
  const bool trusted_owner = up.st_uid == ::geteuid() || up.st_uid == 0;
  if (!S_ISDIR(up.st_mode) || !trusted_owner || (up.st_mode & 022) != 0) return error_of(EPERM);
  return {};
}

std::error_code create_new_file(const fs::path& path, unsigned mode) {
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
  if (!fd.ok()) return last_error();
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return last_error();
  if (fd.close() != 0) return last_error();
  return {};
}

}  // namespace base
