#include "services/google_drive/status.h"

#include "services/google_drive/config.h"
#include "state/connect_generation.h"

namespace services::google_drive {

std::string google_drive_status(GoogleAuthStore& store) {
  const bool configured = google_drive_is_configured(google_drive_config());
  std::optional<StoredAuth> auth = load_google_drive_auth(store);
  return write_google_drive_status(auth.has_value(), configured, auth ? std::string_view(auth->account) : "");
}

std::string google_drive_status() {
  return google_drive_status(google_auth_store());
}

std::expected<void, std::string> google_drive_disconnect(GoogleAuthStore& store) {
  // The counter moves even when the deletion fails, so a waiting sign-in is abandoned either way.
  state::google_connect_generation.advance();
  store.remove();
  if (store.load().status == GoogleAuthStore::Status::absent) return {};
  return std::unexpected(std::string(kDisconnectFailed));
}

std::expected<void, std::string> google_drive_disconnect() {
  return google_drive_disconnect(google_auth_store());
}

}  // namespace services::google_drive
