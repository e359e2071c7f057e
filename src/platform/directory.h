// Folders opened once and worked on through their open handle, so that an entry is reached inside the
// folder that was opened and never through a link that someone swapped in on the way.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace platform {

enum class EntryKind : std::uint8_t { file, folder, link, other };

// What the entry itself is (a link is described, never its target).
struct EntryInfo {
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;
  std::uint64_t link_count = 0;
  // The entry's owner is the user this process acts as.
  bool owned_by_current_user = false;
  std::chrono::system_clock::time_point last_write;
  // Identity of the underlying object, to tell whether a name still names the same one.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

enum class EntryAccess : std::uint8_t { inspect, write };

// An entry opened itself (never the target of a link) so that it can be inspected, overwritten and then
// deleted.
class OpenEntry {
 public:
  const EntryInfo& info() const { return info_; }
  // Overwrites the whole length with zeros from the start, in pieces of at most 64 KiB, then flushes the
  // file to disk; stops at the first failure. Needs an entry opened for writing.
  std::error_code zero_fill() const;

 private:
  friend class Directory;
  OpenEntry(base::UniqueFd fd, const EntryInfo& info) : fd_(std::move(fd)), info_(info) {}
  base::UniqueFd fd_;
  EntryInfo info_;
};

// A regular file opened for reading only.
class ReadOnlyFile {
 public:
  // Describes the file as it was when it was opened.
  const EntryInfo& info() const { return info_; }
  // The whole content, read from the start through this descriptor (never through the name, which
  // may meanwhile name another file).
  std::expected<std::vector<std::uint8_t>, std::error_code> read_all() const;

 private:
  friend class Directory;
  ReadOnlyFile(base::UniqueFd fd, const EntryInfo& info) : fd_(std::move(fd)), info_(info) {}
  base::UniqueFd fd_;
  EntryInfo info_;
};

// Which step of writing a new file failed.
struct NewFileError {
  enum class Step : std::uint8_t { create, write } step = Step::create;
  std::error_code error;
};

// Whether the last component of a path to be opened as a folder may be a link.
enum class FinalLink : std::uint8_t { refuse, follow };

class Directory {
 public:
  // Opens a folder. With FinalLink::refuse a path whose last component is a link fails (ELOOP), so does
  // anything that is not a folder (ENOTDIR).
  static std::expected<Directory, std::error_code> open(const std::filesystem::path& path,
                                                        FinalLink final_link = FinalLink::refuse);
  // Opens the entry `name` of this folder as a folder; a link or a non-folder fails.
  std::expected<Directory, std::error_code> open_folder(const std::string& name) const;
  // Describes the open folder itself.
  std::expected<EntryInfo, std::error_code> info() const;

  // The names of the entries (without "." and ".."), in the order the system lists them. An entry that
  // vanishes while the listing runs may or may not be in it.
  std::expected<std::vector<std::string>, std::error_code> entry_names() const;
  // Describes the entry `name` itself.
  std::expected<EntryInfo, std::error_code> entry_info(const std::string& name) const;
  // Opens the entry `name` itself for deletion, with write access when asked. Opening for writing never
  // blocks (a named pipe fails instead) and only regular files can be opened so.
  std::expected<OpenEntry, std::error_code> open_for_delete(const std::string& name,
                                                            EntryAccess access) const;
  // Creates the folder `name` in this folder with owner-only access (0700) and opens it; EEXIST when the
  // name exists, a link included.
  std::expected<Directory, std::error_code> create_folder(const std::string& name) const;
  // Creates the file `name` as a new file with the permission bits `mode` (before the umask; EEXIST when
  // the name exists, a link included), writes all of `data`, flushes it to disk and closes it. Answers
  // the written file's description. A file whose write failed stays behind for the caller to remove.
  std::expected<EntryInfo, NewFileError> write_new_file(const std::string& name,
                                                        std::span<const std::uint8_t> data,
                                                        unsigned mode) const;
  // Opens the regular file `name` for reading only; a link or anything but a regular file fails.
  std::expected<ReadOnlyFile, std::error_code> open_read(const std::string& name) const;
  // Deletes the entry `name`: a folder (which must then be empty) when `kind` is EntryKind::folder, else
  // the name itself (a link is removed, never its target).
  std::error_code remove(const std::string& name, EntryKind kind) const;

 private:
  explicit Directory(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

}  // namespace platform
