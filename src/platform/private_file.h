// Files that only the current user can read, for handing a secret to another program of the same user
// by name: the name may be seen by anyone (in an argument list, say), the content by the user alone.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform {

class PrivateFile {
 public:
  // Writes `content` to a new file with owner-only access (0600) named `prefix`, random letters and
  // `suffix`: in the user's runtime folder when that folder is the user's own and closed to others, else
  // in a new owner-only folder of the temporary folder. Nothing when it cannot be written.
  static std::optional<PrivateFile> create(std::string_view prefix, std::string_view suffix,
                                           std::string_view content);

  PrivateFile(PrivateFile&& other) noexcept;
  PrivateFile& operator=(PrivateFile&&) = delete;
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;
  // Removes the file, and the folder made for it.
  ~PrivateFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateFile(std::filesystem::path path, std::optional<std::filesystem::path> folder)
      : path_(std::move(path)), folder_(std::move(folder)) {}

  std::filesystem::path path_;
  std::optional<std::filesystem::path> folder_;  // made for this file alone
};

}  // namespace platform
