// Fetching one OneDrive file into memory after checking its type and size, for the page to attach or
// read; the record the cloud drives answer a downloaded file with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "services/microsoft/auth_store.h"

namespace services {

struct DownloadedFile {
  std::string name;
  std::string mime;         // the type `classify_supported_file` settled
  std::string content;      // the bytes received
  std::string modified_at;  // as the drive writes it; empty when it gives none
};

// {"name","mime","size","modifiedAt","dataBase64"} with the content in standard padded Base64, compact;
// with `id`, an "id" key first (the Google Drive form).
std::string write_downloaded_file(const DownloadedFile& file,
                                  std::optional<std::string_view> id = std::nullopt);

// The download routine shared by `microsoft_download` and the saved links. `item_id` is an item id or
// "{driveId}~{itemId}". Errors: "invalid_item_id" (before anything else), the token errors unchanged,
// "network", "expired", "unsupported", "too_large", "download_failed:{step}-{status}", "download_failed".
asio::awaitable<std::expected<DownloadedFile, std::string>> download_microsoft_item(MicrosoftAuthStore& store,
                                                                                    std::string item_id);

// The command `microsoft_download`: the record above as JSON text, or the routine's error.
asio::awaitable<std::expected<std::string, std::string>> microsoft_download(std::string item_id);
asio::awaitable<std::expected<std::string, std::string>> microsoft_download(MicrosoftAuthStore& store,
                                                                            std::string item_id);

}  // namespace services
