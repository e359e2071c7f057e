#include "services/google_drive/token.h"

#include <limits>

#include "base/runtime.h"
#include "base/secure.h"
#include "base/time.h"
#include "services/google_drive/config.h"
#include "services/microsoft/token_endpoint.h"
#include "services/microsoft/token_reply.h"

namespace services::google_drive {
namespace {

base::AsyncMutex token_lock;

std::unexpected<std::string> error(std::string_view code) {
  return std::unexpected(std::string(code));
}

}  // namespace

base::AsyncMutex& google_token_lock() {
  return token_lock;
}

asio::awaitable<std::expected<std::string, std::string>> google_access_token(GoogleAuthStore& store) {
  auto held = co_await google_token_lock().lock();
  const std::uint64_t snapshot = store.generation().snapshot();
  std::optional<StoredAuth> stored =
      co_await base::run_blocking([&] { return load_google_drive_auth(store); });
  if (!stored) co_return error(kNotConnected);

  const std::uint64_t now = base::unix_now();
  if (now <= std::numeric_limits<std::uint64_t>::max() - kTokenMargin &&
      now + kTokenMargin < stored->expires_at && !stored->access_token.empty()) {
    co_return std::move(stored->access_token);
  }

  // A sign-in that a disconnect replaced in the meantime is not ours to delete. The check and the
  // deletion are one step under the writers' lock, so that a sign-in stored between them stays.
  auto drop_stored = [&] {
    (void)store.while_locked([&] {
      if (!store.generation().changed_since(snapshot)) store.remove();
    });
  };
  if (stored->refresh_token.empty()) {
    co_await base::run_blocking(drop_stored);
    co_return error(kExpired);
  }

  GoogleDriveConfig config = google_drive_config();
  if (!google_drive_is_configured(config)) co_return error(kNotConfigured);
  auto client = google_http_client(config.https_only);
  if (!client) co_return std::unexpected(std::move(client.error()));
  std::vector<base::FormPair> form;
  form.push_back({"client_id", config.client_id});
  form.push_back({"grant_type", "refresh_token"});
  form.push_back({"refresh_token", stored->refresh_token});
  base::HttpsResult response = co_await post_token_form(*client, config.token_endpoint, std::move(form));
  if (!response) co_return error(kNetwork);
  const long status = response->status;
  if (status == 400 || status == 401) {
    base::zeroize_string(response->body);
    co_await base::run_blocking(drop_stored);
    co_return error(kExpired);
  }
  std::optional<TokenReply> reply;
  if (status >= 200 && status <= 299) reply = read_token_reply(response->body);
  base::zeroize_string(response->body);
  if (!reply) co_return error(kNetwork);

  StoredAuth renewed;
  renewed.access_token = std::move(reply->access_token);
  renewed.refresh_token = reply->refresh_token && !reply->refresh_token->empty()
                              ? std::move(*reply->refresh_token)
                              : stored->refresh_token;
  renewed.expires_at = expiry_after(base::unix_now(), reply->expires_in);
  renewed.account = stored->account;
  auto saved = co_await base::run_blocking([&] { return save_google_drive_auth(store, snapshot, renewed); });
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return std::move(renewed.access_token);
}

asio::awaitable<std::expected<std::string, std::string>> google_access_token() {
  auto result = co_await google_access_token(google_auth_store());
  co_return result;
}

}  // namespace services::google_drive
