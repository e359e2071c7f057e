// Downloading one Google Drive file within the file-type limits, Google Docs documents exported as Word
// files, into the download record the page receives.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "services/google_drive/auth_store.h"

namespace services::google_drive {

inline constexpr std::string_view kGoogleDocsMimeType = "application/vnd.google-apps.document";
inline constexpr std::string_view kWordMimeType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

// Drive's metadata reply: texts empty when absent; "size" is a decimal text.
struct DriveFileMeta {
  std::string id;
  std::string name;
  std::string mime_type;
  std::optional<std::string> size;
  std::optional<std::string> modified_time;
};
std::optional<DriveFileMeta> read_drive_file_meta(std::string_view text);

// The name of an exported Google Docs document: the name as it is when it ends with ".docx" in any
// case, else with ".docx" added.
std::string exported_docx_name(std::string_view name);

// The download record of the file ({"id","name","mime","size","modifiedAt","dataBase64"}), or
// "invalid_file_id", "expired", "missing", "unsupported", "too_large", "network", "download_failed",
// "download_failed:{1|2}-{status}" or a token step's code.
asio::awaitable<std::expected<std::string, std::string>> google_drive_fetch_file(std::string id);
asio::awaitable<std::expected<std::string, std::string>> google_drive_fetch_file(std::string id,
                                                                                 GoogleAuthStore& store);

// The command: the record of `file_id`.
asio::awaitable<std::expected<std::string, std::string>> google_drive_download(std::string file_id);

}  // namespace services::google_drive
