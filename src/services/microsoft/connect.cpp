/*
 * Signs the user in to OneDrive and stores the result, or removes it again. A sign-in opens a
 * loopback listener, sends the browser to the authorization page, waits on a blocking thread for
 * the redirect, swaps the returned code for tokens, looks up the account and saves the record. A
 * generation snapshot taken at the start ties these steps to microsoft_disconnect, which advances
 * the counter so that a sign-in still running is not kept.
 */
#include "services/microsoft/connect.h"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/runtime.h"
#include "base/secure.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "base/utf8.h"
#include "deployment_settings.h"
#include "platform/loopback.h"
#include "services/browser.h"
#include "services/microsoft/endpoints.h"
#include "services/microsoft/loopback_server.h"
#include "services/microsoft/next_links.h"
#include "services/microsoft/pkce.h"
#include "services/microsoft/token_endpoint.h"
#include "services/microsoft/token_reply.h"

namespace services {
namespace {

// Same order as the slots in read_me, which pairs them by index; a new key needs a slot there and
// a place in kMeQuery.
constexpr std::array<std::string_view, 4> kMeFields = {"id", "displayName", "userPrincipalName", "mail"};
constexpr std::string_view kMeQuery = "/me?$select=id,displayName,userPrincipalName,mail";

std::unexpected<std::string> error(std::string_view text) {
  return std::unexpected(std::string(text));
}

std::optional<MeReply> read_me(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto record = base::Record::read(value, kMeFields, "struct MeReply");
  if (!record) return std::nullopt;
  MeReply me;
  std::optional<std::string>* slots[] = {&me.id, &me.display_name, &me.user_principal_name, &me.mail};
  for (std::size_t i = 0; i < kMeFields.size(); ++i) {
    const base::Json* field = record->get(kMeFields[i]);
    if (field == nullptr || field->is_null()) continue;
    auto text = base::json_string(*field);
    if (!text) return std::nullopt;
    *slots[i] = std::move(*text);
  }
  return me;
}

// The signed-in account, or empty texts when the profile cannot be had: a failed lookup is not an error.
asio::awaitable<MicrosoftAccount> look_up_account(std::string url, std::string access_token) {
  base::HttpsRequest request;
  request.url = std::move(url);
  request.headers = {{"Authorization", bearer(access_token)}};
  // The request header holds the token from here on, so the parameter is wiped before the wait on
  // the network.
  base::zeroize_string(access_token);
  base::HttpsResult response =
      co_await base::https_request(microsoft_http_client(base::kDefaultMaxRedirects), std::move(request));
  if (!response || response->status < 200 || response->status > 299) co_return MicrosoftAccount{};
  std::optional<MeReply> me = read_me_reply(response->body);
  if (!me) co_return MicrosoftAccount{};
  co_return account_of(*me);
}

}  // namespace

std::optional<MeReply> read_me_reply(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed) return std::nullopt;
  return read_me(*parsed);
}

// Labels are tested trimmed but kept as received: with no mail, a user principal name of two
// spaces and the display name " Home ", the account is " Home " with its spaces, while an id of "
// 42 " becomes "42".
MicrosoftAccount account_of(const MeReply& me) {
  MicrosoftAccount account;
  for (const std::optional<std::string>* label : {&me.mail, &me.user_principal_name, &me.display_name}) {
    if (*label && !base::trim_white_space(**label).empty()) {
      account.account = **label;
      break;
    }
  }
  if (me.id) account.account_id = std::string(base::trim_white_space(*me.id));
  return account;
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_connect(MicrosoftAuthStore& store) {
  const MicrosoftEndpoints endpoints = microsoft_endpoints();
  // Taken before the browser step and the requests, so that a disconnect during either of them is
  // noticed when the record is saved.
  const std::uint64_t snapshot = store.generation().snapshot();

  auto listener = platform::LoopbackListener::bind_any_port();
  if (!listener) co_return error("loopback_bind_failed");
  auto port = listener->port();
  if (!port) co_return error("loopback_addr_failed");
  if (listener->set_nonblocking()) co_return error("loopback_nonblocking_failed");
  // The listener is bound to 127.0.0.1 while the redirect names localhost, as the identity platform
  // registers loop-back redirects.
  const std::string redirect_uri = fmt::format("http://localhost:{}/callback", *port);

  PkceMaterial pkce = make_pkce_and_state();
  auto authorize = base::parse_url(endpoints.authorize_url);
  if (!authorize) co_return error("invalid_authorize_url");
  const std::array<base::FormPair, 9> query = {{{"client_id", std::string(deployment::kMicrosoftClientId)},
                                                {"response_type", "code"},
                                                {"redirect_uri", redirect_uri},
                                                {"response_mode", "query"},
                                                {"scope", std::string(kMicrosoftScope)},
                                                {"code_challenge", pkce.challenge},
                                                {"code_challenge_method", "S256"},
                                                {"state", pkce.state},
                                                {"prompt", "select_account"}}};
  authorize->append_query_pairs(query);
  // The request carries the state and the code challenge, which no other user may read in an argument
  // list: they could answer the redirect themselves with a code of their own account.
  std::optional<BrowserForward> forward = open_in_browser_privately(authorize->href());
  if (!forward) co_return error("open_browser_failed");

  // The server holds a blocking thread for up to its whole wait; the task worker is free meanwhile.
  auto serve = [&, server = std::move(*listener), wait = oauth_loopback_wait()]() mutable {
    // The job borrows pkce and store by reference, so this coroutine's frame has to outlive it;
    // the listener is moved in and belongs to the job.
    return serve_oauth_loopback(std::move(server), pkce.state, store.generation(), snapshot,
                                LoopbackTimes{.wait = wait});
  };
  // Two layers: the outer optional stays empty when the job threw, and the inner result holds
  // either the code or the server's own error text, which is passed on unchanged.
  std::optional<LoopbackOutcome> served;
  try {
    served = co_await base::run_blocking(std::move(serve));
  } catch (...) {
    // A server job that did not end normally is a sign-in that did not happen.
  }
  forward.reset();  // the browser has long since read the page, or never will
  if (!served) co_return error("cancelled");
  if (!*served) co_return std::unexpected(std::move(served->error()));
  std::string code = std::move(**served);

  // The token service compares redirect_uri with the one in the authorization request, so both use
  // the same string, port included.
  std::vector<base::FormPair> fields = {{"client_id", std::string(deployment::kMicrosoftClientId)},
                                        {"grant_type", "authorization_code"},
                                        {"code", code},
                                        {"redirect_uri", redirect_uri},
                                        {"code_verifier", pkce.verifier},
                                        {"scope", std::string(kMicrosoftScope)}};
  base::zeroize_string(code);
  base::HttpsResult exchanged = co_await post_to_token_endpoint(endpoints.token_url, std::move(fields));
  if (!exchanged) co_return error("network");
  std::optional<TokenReply> reply;
  if (exchanged->status >= 200 && exchanged->status <= 299) reply = read_token_reply(exchanged->body);
  // Wiped before the reply is tested, so that the body is zeroed on the failure path too.
  base::zeroize_string(exchanged->body);
  if (!reply) co_return error("token_exchange_failed");

  StoredAuth auth;
  auth.access_token = reply->access_token;
  // Without a refresh token the sign-in lasts only as long as this access token:
  // microsoft_fresh_token then deletes the record and answers "expired".
  auth.refresh_token = reply->refresh_token.value_or(std::string());
  // Stored as an absolute second, which microsoft_fresh_token compares with the clock: a token
  // with an expires_at of 5,000 is still used at 4,879 but no longer at 4,880.
  auth.expires_at = expiry_after(base::unix_now(), reply->expires_in);
  std::string me_url = graph_root(endpoints) + std::string(kMeQuery);
  MicrosoftAccount account = co_await look_up_account(std::move(me_url), auth.access_token);
  auth.account = std::move(account.account);
  auth.account_id = std::move(account.account_id);

  auto saved = co_await base::run_blocking([&] { return save_microsoft_auth(store, auth, snapshot); });
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return write_microsoft_status(true, auth.account, auth.account_id);
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_connect() {
  return microsoft_connect(microsoft_auth_store());
}

std::expected<void, std::string> microsoft_disconnect(MicrosoftAuthStore& store) {
  clear_next_link_tokens();
  // The counter moves before the item is deleted. In the other order a sign-in could be saved
  // between the two steps with its snapshot still valid, and stay stored after the disconnect.
  store.generation().advance();
  store.remove();
  // Even when this check fails the generation has already moved, so a sign-in in flight is
  // cancelled all the same.
  if (store.load().status != MicrosoftAuthStore::Status::absent) return error("disconnect_failed");
  return {};
}

std::expected<void, std::string> microsoft_disconnect() {
  return microsoft_disconnect(microsoft_auth_store());
}

}  // namespace services
