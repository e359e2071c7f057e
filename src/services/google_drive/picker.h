// Picking files in Google Drive: a page on a loop-back port shows Google's picker in the system browser
// and posts the chosen items back; each of them is then downloaded.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/loopback.h"
#include "services/google_drive/auth_store.h"
#include "services/google_drive/picker_page.h"

namespace services::google_drive {

struct PickerTimes {
  std::chrono::milliseconds wait{300'000};
  // For the whole request of one connection and its answer, however slowly the peer sends or reads.
  std::chrono::milliseconds connection_timeout{3'000};
};

// Serves the page and its submission on `listener` (non-blocking), blocking the calling thread, one
// connection after another, until a submission proves `nonce`: its items, or "cancelled" when the user
// cancelled in the picker. Ends with "timeout" when the wait runs out, "cancelled" when the connect
// generation moves on from `snapshot` (seen within one poll, also while a request is read),
// "loopback_accept_failed" or "encode_failed". The listener is closed on every end.
std::expected<std::vector<PickedGoogleDriveItem>, std::string> serve_picker_page(
    platform::LoopbackListener listener, std::string nonce, std::string token, std::string key,
    std::string app_id, std::uint64_t snapshot, PickerTimes times = {});

// The command: {"files":[download records],"failed":[{"id","name","code"}]}, in the order picked, or a
// code ("not_configured", a token step's code, a loop-back code, "open_browser_failed", "timeout",
// "cancelled", "encode_failed").
asio::awaitable<std::expected<std::string, std::string>> google_drive_pick();
asio::awaitable<std::expected<std::string, std::string>> google_drive_pick(GoogleAuthStore& store);

}  // namespace services::google_drive
