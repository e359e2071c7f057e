/*
 * Reads whole files and creates or replaces them through POSIX calls, reporting errno as a
 * std::error_code. A write goes to a temporary twin that is filled, flushed and closed before it
 * takes the target's name; that order keeps a half-written file from appearing under the target's
 * name. Reads and writes interrupted by a signal are tried again.
 */
#include "base/file.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/unique_fd.h"

namespace base {
namespace {

// Must be called right after the failing call, before another one overwrites errno.
std::error_code last_error() { return {errno, std::system_category()}; }

// Gives `from` the name `to` unless `to` exists. Filesystems that cannot rename so get a hard link and
// an unlink, which no more replaces an existing name.
std::error_code move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // These two mean that the flag or the call is not supported here. Any other error, EEXIST among
  // them, is the final answer.
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  ::unlink(from.c_str());
  return {};
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(last_error());
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A read may return fewer bytes than asked for, so only 0 marks the end.
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<SecretBytes, std::error_code> read_secret_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  // One byte more than the size, so that the end of the file is found without growing; a file that grew
  // meanwhile grows the buffer through SecretBytes, which zeroes the old block.
  SecretBytes out(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1);
  std::size_t done = 0;
  for (;;) {
    // With a full buffer the read would ask for zero bytes, and its answer of 0 would pass for the
    // end of the file. A steady file of 100 bytes gets a buffer of 101 and never grows it.
    if (done == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

std::error_code sync_directory(const std::filesystem::path& folder) {
  // The parent path of a bare file name is empty and means the current folder.
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return last_error();
  if (::fsync(fd.get()) != 0) return last_error();
  return {};
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& target,
                                                       const std::filesystem::path& tmp, std::string_view data,
                                                       const AtomicWriteOptions& options) {
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  };
  const int create = options.exclusive_twin ? O_CREAT | O_EXCL : O_CREAT | O_TRUNC;
  UniqueFd fd(
      ::open(tmp.c_str(), O_WRONLY | create | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(options.mode)));
  // Does not go through fail, which would unlink the twin: after EEXIST it is someone else's file.
  if (!fd.ok()) return std::unexpected(last_error());
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  // The content has to be on disk before the new name is, or a power loss could leave the target's
  // name on incomplete data.
  if (options.sync && ::fsync(fd.get()) != 0) return fail(last_error());
  // Closing can still report a write error, so it is checked while the target is untouched.
  if (fd.close() != 0) return fail(last_error());
  if (options.replace) {
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(last_error());
  } else if (auto ec = move_without_replacing(tmp, target)) {
    return fail(ec);
  }
  if (options.sync) sync_directory(target.parent_path());
  return {};
}

// Works from the top down so that each mkdir finds its parent: for /a/b it tries /, /a and /a/b.
std::error_code create_private_directories(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    // An existing folder is fine whatever mkdir said (a parent that may not be written answers EACCES).
    const std::error_code mkdir_error = last_error();
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder. When nothing is found, the
    // reason mkdir gave is the one reported.
    if (::stat(prefix.c_str(), &st) != 0) return mkdir_error;
    if (!S_ISDIR(st.st_mode)) return {ENOTDIR, std::system_category()};
  }
  return {};
}

std::error_code create_new_file(const std::filesystem::path& path, unsigned mode) {
  // O_EXCL makes the check and the creation one step, so of two callers racing for a name only one
  // succeeds.
  UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode)));
  if (!fd.ok()) return last_error();
  if (fd.close() != 0) return last_error();
  return {};
}

}  // namespace base
