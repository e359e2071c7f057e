#include "services/microsoft/fresh_token.h"

#include <vector>

#include "base/runtime.h"
#include "base/secure.h"
#include "base/time.h"
#include "deployment_settings.h"
#include "services/microsoft/endpoints.h"
#include "services/microsoft/token_endpoint.h"
#include "services/microsoft/token_reply.h"

namespace services {
namespace {

base::AsyncMutex token_lock;

std::unexpected<std::string> error(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Deletes a sign-in that can no longer be refreshed. After a disconnect since `snapshot` the item may
// already hold a newer sign-in, which is kept: the routine then answers "cancelled", as a save would.
// The check and the deletion are one step under the writers' lock, so that a sign-in stored between
// them cannot be the one deleted.
asio::awaitable<std::unexpected<std::string>> forget_sign_in(MicrosoftAuthStore& store,
                                                             std::uint64_t snapshot) {
  bool cancelled = false;
  co_await base::run_blocking([&] {
    auto locked = store.while_locked([&] {
      cancelled = store.generation().changed_since(snapshot);
      if (!cancelled) store.remove();
    });
    // A store that cannot be locked cannot be written either; the record stays as it is.
    if (!locked) cancelled = store.generation().changed_since(snapshot);
  });
  co_return error(cancelled ? "cancelled" : "expired");
}

}  // namespace

base::AsyncMutex& microsoft_token_lock() {
  return token_lock;
}

bool microsoft_token_still_fresh(std::uint64_t expires_at, std::uint64_t now) {
  // The first test keeps the sum from wrapping around. The second is strict: a token that expires
  // exactly at the end of the margin is already stale, and an `expires_at` of 0 is never fresh.
  return now <= UINT64_MAX - kMicrosoftTokenMargin && now + kMicrosoftTokenMargin < expires_at;
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_fresh_token(MicrosoftAuthStore& store) {
  auto held = co_await microsoft_token_lock().lock();
  const std::uint64_t snapshot = store.generation().snapshot();
  // The store may wait on the system's key service.
  std::optional<StoredAuth> stored = co_await base::run_blocking([&] { return load_microsoft_auth(store); });
  if (!stored) co_return error("not_connected");
  if (!stored->access_token.empty() && microsoft_token_still_fresh(stored->expires_at, base::unix_now())) {
    co_return stored->access_token;
  }
  if (stored->refresh_token.empty()) co_return co_await forget_sign_in(store, snapshot);

  const MicrosoftEndpoints endpoints = microsoft_endpoints();
  std::vector<base::FormPair> fields = {{"client_id", std::string(deployment::kMicrosoftClientId)},
                                        {"grant_type", "refresh_token"},
                                        {"refresh_token", stored->refresh_token},
                                        {"scope", std::string(kMicrosoftScope)}};
  base::HttpsResult response = co_await post_to_token_endpoint(endpoints.token_url, std::move(fields));
  if (!response) co_return error("network");
  const long status = response->status;
  std::optional<TokenReply> reply;
  if (status >= 200 && status <= 299) reply = read_token_reply(response->body);
  base::zeroize_string(response->body);
  // A 400 or 401 is taken as the refresh token being refused, so the record is dropped. Other
  // failures, such as a 503 or an unreadable 200, answer "network" and keep the record for a later
  // try.
  if (status == 400 || status == 401) co_return co_await forget_sign_in(store, snapshot);
  if (!reply) co_return error("network");

  StoredAuth renewed;
  renewed.access_token = reply->access_token;
  // A reply need not bring a new refresh token. When it is absent or empty the old one is kept,
  // since without it the next renewal would drop the sign-in.
  renewed.refresh_token =
      reply->refresh_token && !reply->refresh_token->empty() ? *reply->refresh_token : stored->refresh_token;
  renewed.expires_at = expiry_after(base::unix_now(), reply->expires_in);
  renewed.account = stored->account;
  renewed.account_id = stored->account_id;
  // The new token is handed out only after a successful save, so a disconnect during the refresh
  // answers "cancelled" instead.
  auto saved = co_await base::run_blocking([&] { return save_microsoft_auth(store, renewed, snapshot); });
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return renewed.access_token;
}

}  // namespace services
