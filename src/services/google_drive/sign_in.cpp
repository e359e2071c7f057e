#include "services/google_drive/sign_in.h"

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/runtime.h"
#include "base/secure.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "deployment_settings.h"
#include "platform/app_identity.h"
#include "services/browser.h"
#include "services/google_drive/oauth_handoff.h"
#include "services/google_drive/token.h"
#include "services/microsoft/endpoints.h"
#include "services/microsoft/loopback_server.h"
#include "services/microsoft/pkce.h"
#include "services/microsoft/token_endpoint.h"
#include "services/microsoft/token_reply.h"
#include "state/connect_generation.h"
#include "state/launch_mode.h"

namespace services::google_drive {
namespace {

constexpr std::array<std::string_view, 1> kAboutFields = {"user"};
constexpr std::array<std::string_view, 2> kAboutUserFields = {"emailAddress", "displayName"};

std::unexpected<std::string> error(std::string_view code) {
  return std::unexpected(std::string(code));
}

// Absent and null both give nothing and leave ok alone; a value that is not text clears it. The
// flag is never set back to true here, so one flag can collect the result of several reads.
std::optional<std::string> optional_text(const base::Record& record, std::string_view field, bool& ok) {
  const base::Json* value = record.get(field);
  if (value == nullptr || value->is_null()) return std::nullopt;
  auto text = base::json_string(*value);
  if (!text) ok = false;
  return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
}

// The account shown for the sign-in; a failed lookup leaves it empty.
asio::awaitable<std::string> look_up_account(base::HttpsClient client, std::string drive_base,
                                             std::string_view access_token) {
  while (drive_base.ends_with('/')) drive_base.pop_back();
  base::HttpsRequest request;
  // The trailing slashes are gone by now, so a base ending in "/v3//" still gives "/v3/about" with
  // a single slash.
  request.url = drive_base + "/about?fields=user(emailAddress,displayName)";
  request.headers = {{"Authorization", bearer(access_token)}};
  base::HttpsResult response = co_await base::https_request(std::move(client), std::move(request));
  if (!response || response->status < 200 || response->status > 299) co_return std::string();
  // An unreadable reply and a reply without an account both end as "", so the caller cannot tell
  // them apart.
  co_return account_from_about(response->body).value_or("");
}

}  // namespace

std::expected<std::string, std::string> google_authorize_url(const GoogleDriveConfig& config,
                                                             std::string_view redirect_uri,
                                                             std::string_view challenge,
                                                             std::string_view state) {
  auto url = base::parse_url(config.authorize_endpoint);
  if (!url) return error("invalid_authorize_url");
  // "offline" asks Google for a refresh token, and "consent" makes it issue one again for an
  // account that has already agreed. Without them a later sign-in could come back with an access
  // token alone.
  const std::vector<base::FormPair> pairs = {
      {"client_id", config.client_id},
      {"response_type", "code"},
      {"redirect_uri", std::string(redirect_uri)},
      {"scope", std::string(kDriveFileScope)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
      {"state", std::string(state)},
      {"access_type", "offline"},
      {"prompt", "select_account consent"},
  };
  url->append_query_pairs(pairs);
  return url->href();
}

std::expected<std::string, std::string> check_google_callback(std::string_view url, std::string_view scheme,
                                                              std::string_view state) {
  auto parsed = base::parse_url(url);
  // URL schemes are case-insensitive, and a browser may hand the redirect back in another letter
  // case than the one sent.
  if (!parsed || !base::equals_ignoring_ascii_case(parsed->scheme(), scheme))
    return error("invalid_callback");
  std::optional<std::string> got_state;
  std::optional<std::string> got_error;
  std::optional<std::string> code;
  std::vector<base::FormPair> pairs = parsed->query_pairs();
  for (auto& pair : pairs) {
    if (pair.name == "state") {
      got_state = std::move(pair.value);
    } else if (pair.name == "error") {
      got_error = std::move(pair.value);
    } else if (pair.name == "code") {
      // With "code=A&code=B" the first value is wiped here before the second replaces it, so no
      // discarded code stays in memory.
      base::zeroize_optional_string(code);
      code = std::move(pair.value);
    }
  }
  // Clears the values of the pairs not picked out above, and whatever the moves left behind in the
  // others.
  for (auto& pair : pairs) base::zeroize_string(pair.value);
  // Every refusal from here on goes through this, so that a code already picked out is wiped
  // before the error is returned.
  auto refuse = [&](std::string_view text) {
    base::zeroize_optional_string(code);
    return error(text);
  };
  // Tested before the state, so "error=access_denied" without a state is reported as "cancelled",
  // not as "state_mismatch".
  if (got_error) return refuse(*got_error == "access_denied" ? "cancelled" : "oauth_error");
  // A missing state counts as empty text, which cannot equal a non-empty expected state.
  if (!constant_time_equal(got_state.value_or(""), state)) return refuse("state_mismatch");
  if (!code || code->empty() || code->size() > kMaxAuthorizationCode) return refuse("missing_code");
  return std::move(*code);
}

std::optional<std::string> account_from_about(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto about = base::Record::read(*parsed, kAboutFields, "struct AboutReply");
  if (!about) return std::nullopt;
  const base::Json* user = about->get("user");
  if (user == nullptr || user->is_null()) return std::string();
  if (!user->is_object()) return std::nullopt;
  auto fields = base::Record::read(*user, kAboutUserFields, "struct AboutUser");
  if (!fields) return std::nullopt;
  bool ok = true;
  std::optional<std::string> email = optional_text(*fields, "emailAddress", ok);
  std::optional<std::string> name = optional_text(*fields, "displayName", ok);
  if (!ok) return std::nullopt;
  if (email && !base::trim_white_space(*email).empty()) return email;
  if (name && !base::trim_white_space(*name).empty()) return name;
  return std::string();
}

asio::awaitable<std::expected<std::string, std::string>> google_drive_connect(GoogleAuthStore& store) {
  GoogleDriveConfig config = google_drive_config();
  if (!google_drive_is_configured(config)) co_return error(kNotConfigured);
  const std::uint64_t snapshot = store.generation().snapshot();
  PkceMaterial pkce = make_pkce_and_state();
  std::optional<std::string> scheme = google_redirect_scheme(config.client_id);
  if (!scheme) co_return error(kNotConfigured);
  const std::string redirect_uri = google_redirect_uri(*scheme);
  auto authorize_url = google_authorize_url(config, redirect_uri, pkce.challenge, pkce.state);
  if (!authorize_url) co_return std::unexpected(std::move(authorize_url.error()));
  // A prefix with "_" makes a scheme that the desktop would not hand back; nothing is registered then.
  if (!is_registrable_scheme(*scheme)) co_return error(kNotConfigured);

  // Written again on every sign-in, so that the handler always starts the program as it is installed now.
  bool registered = co_await base::run_blocking([&] {
    return platform::register_url_scheme(deployment::kIdentifier, *scheme, kSchemeHandlerName,
                                         state::kGoogleOAuthCallbackSwitch)
        .has_value();
  });
  if (!registered) co_return error("scheme_register_failed");

  auto path = oauth_handoff_path();
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto handoff = co_await base::run_blocking([&] { return open_oauth_handoff(*path); });
  if (!handoff) co_return std::unexpected(std::move(handoff.error()));
  // The request carries the state and the code challenge, which no other user may read in an argument
  // list.
  std::optional<BrowserForward> forward = open_in_browser_privately(*authorize_url);
  base::zeroize_string(*authorize_url);
  if (!forward) {
    close_oauth_handoff(*handoff);
    co_return error("open_browser_failed");
  }

  const HandoffTimes times{.wait = oauth_loopback_wait()};
  std::optional<std::expected<std::string, std::string>> callback;
  try {
    callback = co_await base::run_blocking([&] {
      return receive_oauth_handoff(std::move(*handoff), state::google_connect_generation, snapshot, times);
    });
  } catch (...) {
    // A waiting job that did not end normally is a sign-in that did not happen.
  }
  forward.reset();  // the browser has long since read the page, or never will
  if (!callback) co_return error(kCancelled);
  if (!*callback) co_return std::unexpected(std::move(callback->error()));
  auto code = check_google_callback(**callback, *scheme, pkce.state);
  base::zeroize_string(**callback);
  if (!code) co_return std::unexpected(std::move(code.error()));

  auto client = google_http_client(config.https_only);
  if (!client) {
    base::zeroize_string(*code);
    co_return std::unexpected(std::move(client.error()));
  }
  std::vector<base::FormPair> form;
  form.push_back({"client_id", config.client_id});
  form.push_back({"grant_type", "authorization_code"});
  form.push_back({"code", std::move(*code)});
  form.push_back({"redirect_uri", redirect_uri});
  form.push_back({"code_verifier", pkce.verifier});
  base::HttpsResult exchanged = co_await post_token_form(*client, config.token_endpoint, std::move(form));
  if (!exchanged) co_return error(kNetwork);
  std::optional<TokenReply> reply;
  if (exchanged->status >= 200 && exchanged->status <= 299) reply = read_token_reply(exchanged->body);
  base::zeroize_string(exchanged->body);
  if (!reply) co_return error("token_exchange_failed");

  StoredAuth auth;
  auth.access_token = std::move(reply->access_token);
  auth.refresh_token = reply->refresh_token.value_or("");
  auth.expires_at = expiry_after(base::unix_now(), reply->expires_in);
  auth.account = co_await look_up_account(*client, config.drive_base, auth.access_token);

  auto saved = co_await base::run_blocking([&] { return save_google_drive_auth(store, snapshot, auth); });
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return write_google_drive_status(true, true, auth.account);
}

asio::awaitable<std::expected<std::string, std::string>> google_drive_connect() {
  auto result = co_await google_drive_connect(google_auth_store());
  co_return result;
}

}  // namespace services::google_drive
