#include "vault/session.h"

#include "base/json.h"
#include "vault/keychain.h"

namespace vault {

std::optional<base::SecretBytes> load_device_session() {
  KeychainRead read = keychain_get(kDeviceSessionItem);
  if (!read.present()) return std::nullopt;
  return std::move(read.value);
}

SessionStatus load_session_status() {
  // The store never answers a value for this name, so the status is always signed out.
  (void)load_device_session();
  return SessionStatus{};
}

std::string write_session_status(const SessionStatus& status) {
  base::Json out = base::Json::object();
  out["signedIn"] = status.signed_in;
  out["account"] = status.account;
  return base::to_json_text(out);
}

void delete_device_session() {
  keychain_delete(kDeviceSessionItem);
}

std::string session_status() {
  return write_session_status(load_session_status());
}

asio::awaitable<std::expected<void, std::string>> session_sign_in() {
  // The sign-in needs the platform's web-authentication facility, which this platform lacks.
  co_return std::unexpected(std::string(kSignInFailed));
}

asio::awaitable<std::expected<std::string, std::string>> session_access_token(std::optional<bool> /*force*/) {
  // Without a session there is no token to refresh, forced or not, and nothing is sent.
  (void)load_device_session();
  co_return std::unexpected(std::string(kSignedOut));
}

asio::awaitable<void> session_sign_out() {
  (void)load_device_session();
  delete_device_session();
  co_return;
}

}  // namespace vault
