/*
 * Works on a folder through a held descriptor: lookups, creation and removal are *at calls
 * relative to it, so renaming or swapping a folder higher up in the path does not redirect them.
 * Directory::open is the one entry point that takes a path; the Directory it yields hands out
 * further Directory objects, or OpenEntry and ReadOnlyFile objects that keep a descriptor together
 * with the EntryInfo read from that same descriptor. Entry names pass is_entry_name before they
 * reach the kernel.
 */
#include "platform/directory.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Has to run straight after the failed call, since a later call, even a close, may overwrite
// errno.
std::error_code last_error() {
  return {errno, std::system_category()};
}

EntryInfo describe(const struct stat& st) {
  EntryInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = EntryKind::file;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = EntryKind::folder;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = EntryKind::link;
  } else {
    info.kind = EntryKind::other;
  }
  // A negative size would turn into a huge unsigned count, so it becomes 0.
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.link_count = st.st_nlink;
  info.owned_by_current_user = st.st_uid == ::geteuid();
  // The explicit cast is needed where the clock ticks more coarsely than nanoseconds; the excess
  // digits are cut off.
  info.last_write =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // Device and inode together identify the file itself, so two EntryInfo values can be compared
  // even when the name has been moved.
  info.device = st.st_dev;
  info.inode = st.st_ino;
  return info;
}

// Names that must not reach an *at call as an entry of the folder: they would leave it or name it.
bool is_entry_name(const std::string& name) {
  // A slash matters even without "..": for "a/b" O_NOFOLLOW would guard b alone and a link at a
  // would be followed.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::error_code invalid_name() {
  return std::make_error_code(std::errc::invalid_argument);
}

}  // namespace

// Overwrites in place the number of bytes seen at opening, so the entry must have been opened with
// EntryAccess::write; an O_PATH descriptor fails with EBADF. After an error part of the file may
// already be zeroed.
std::error_code OpenEntry::zero_fill() const {
  static constexpr std::size_t kPiece = 65536;
  static const std::array<char, kPiece> kZeros{};
  std::uint64_t done = 0;
  while (done < info_.size) {
    // A size of 150000 goes out as 65536, 65536 and 18928 bytes; a short write just makes the next
    // piece start earlier.
    std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, info_.size - done));
    ssize_t n = ::pwrite(fd_.get(), kZeros.data(), piece, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno and would loop forever, so it is reported as an I/O error.
    if (n <= 0) return n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
    done += static_cast<std::uint64_t>(n);
  }
  if (::fsync(fd_.get()) != 0) return last_error();
  return {};
}

// Reads by explicit offset from 0, so the descriptor's own position plays no part and a second
// call starts over.
std::expected<std::vector<std::uint8_t>, std::error_code> ReadOnlyFile::read_all() const {
  std::vector<std::uint8_t> out;
  // One byte more than the size seen at opening, so that the end is found without growing; a file
  // that grew meanwhile is read to its new end.
  out.resize(static_cast<std::size_t>(info_.size) + 1);
  std::size_t done = 0;
  for (;;) {
    // The extra byte keeps the buffer from being empty, so doubling makes room; a read into no
    // room would return 0 and pass for the end. With 10 bytes the buffer holds 11: the first read
    // can take 10, the next finds the end.
    if (done == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

std::expected<Directory, std::error_code> Directory::open(const std::filesystem::path& path,
                                                          FinalLink final_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  // This covers the last component only; links earlier in the path are still followed.
  if (final_link == FinalLink::refuse) flags |= O_NOFOLLOW;
  base::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return std::unexpected(last_error());
  return Directory(std::move(fd));
}

// A link under the name is refused even when it leads to a folder, so a walk down by this method
// stays in the real tree.
std::expected<Directory, std::error_code> Directory::open_folder(const std::string& name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  base::UniqueFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return Directory(std::move(fd));
}

std::expected<EntryInfo, std::error_code> Directory::info() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(last_error());
  return describe(st);
}

std::expected<std::vector<std::string>, std::error_code> Directory::entry_names() const {
  // A fresh descriptor of the same folder, so that every listing starts at the beginning and the stream
  // can own (and close) it.
  int fd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  DIR* stream = ::fdopendir(fd);
  if (stream == nullptr) {
    // Taken before the close below can change errno. A failed fdopendir leaves the descriptor with
    // the caller, hence that close.
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    // Copied at once, because the next readdir may overwrite the entry.
    names.emplace_back(entry->d_name);
  }
  ::closedir(stream);
  return names;
}

std::expected<EntryInfo, std::error_code> Directory::entry_info(const std::string& name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  struct stat st {};
  // Describes a link itself, not its target. The answer belongs to the name at this moment; a
  // later open may meet another object.
  if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(last_error());
  return describe(st);
}

std::expected<OpenEntry, std::error_code> Directory::open_for_delete(const std::string& name,
                                                                     EntryAccess access) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  // O_PATH opens the entry itself, a link included, without reading or writing it. Opening for writing
  // follows no link (ELOOP) and takes no folder (EISDIR); O_NONBLOCK keeps a named pipe swapped in under
  // the name from blocking the open.
  int flags = access == EntryAccess::write ? (O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)
                                           : (O_PATH | O_NOFOLLOW | O_CLOEXEC);
  base::UniqueFd fd(::openat(fd_.get(), name.c_str(), flags));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  // Checked on the open descriptor, since devices and a pipe that has a reader get through the
  // open itself.
  if (access == EntryAccess::write && !S_ISREG(st.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  }
  return OpenEntry(std::move(fd), describe(st));
}

// Fails with EEXIST when the name is taken, whatever holds it. If the opening at the end fails,
// the new folder stays behind.
std::expected<Directory, std::error_code> Directory::create_folder(const std::string& name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  if (::mkdirat(fd_.get(), name.c_str(), 0700) != 0) return std::unexpected(last_error());
  return open_folder(name);
}

// The step in the error tells the caller what is left: after Step::create this call has made no
// file, after Step::write the file exists, possibly incomplete, and is not removed here.
std::expected<EntryInfo, NewFileError> Directory::write_new_file(const std::string& name,
                                                                 std::span<const std::uint8_t> data,
                                                                 unsigned mode) const {
  using Step = NewFileError::Step;
  if (!is_entry_name(name)) return std::unexpected(NewFileError{Step::create, invalid_name()});
  // O_EXCL refuses a name already in use, a dangling link included, so existing content is never
  // overwritten. The umask may still take bits away from mode.
  base::UniqueFd fd(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             static_cast<mode_t>(mode)));
  if (!fd) return std::unexpected(NewFileError{Step::create, last_error()});
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto error = n < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      return std::unexpected(NewFileError{Step::write, error});
    }
    done += static_cast<std::size_t>(n);
  }
  struct stat st {};
  if (::fsync(fd.get()) != 0 || ::fstat(fd.get(), &st) != 0)
    return std::unexpected(NewFileError{Step::write, last_error()});
  // Closed by hand because some file systems report a delayed write error only here, and the
  // destructor could not pass it on.
  if (fd.close() != 0) return std::unexpected(NewFileError{Step::write, last_error()});
  return describe(st);
}

std::expected<ReadOnlyFile, std::error_code> Directory::open_read(const std::string& name) const {
  if (!is_entry_name(name)) return std::unexpected(invalid_name());
  // O_NONBLOCK keeps a named pipe swapped in under the name from blocking the open.
  base::UniqueFd fd(
      ::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  // O_RDONLY also opens folders, so this turns those away along with pipes and devices.
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::operation_not_permitted));
  return ReadOnlyFile(std::move(fd), describe(st));
}

// The kind must match what is there: a folder goes only with AT_REMOVEDIR and only when empty,
// anything else only without it. A link is removed itself, its target stays.
std::error_code Directory::remove(const std::string& name, EntryKind kind) const {
  if (!is_entry_name(name)) return invalid_name();
  if (::unlinkat(fd_.get(), name.c_str(), kind == EntryKind::folder ? AT_REMOVEDIR : 0) != 0)
    return last_error();
  return {};
}

}  // namespace platform
