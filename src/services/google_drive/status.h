// The two quick Google Drive commands: the connection status and the disconnect.
#pragma once

#include <expected>
#include <string>

#include "services/google_drive/auth_store.h"

namespace services::google_drive {

// {"connected","configured","account"}: connected when a stored sign-in can be read, configured by the
// configuration rule, the stored account or "".
std::string google_drive_status();
std::string google_drive_status(GoogleAuthStore& store);

// Moves the connect generation on (so a sign-in or pick in flight gives up), deletes the stored
// sign-in, and answers "disconnect_failed" when it is still there or cannot be read afterwards.
std::expected<void, std::string> google_drive_disconnect();
std::expected<void, std::string> google_drive_disconnect(GoogleAuthStore& store);

}  // namespace services::google_drive
