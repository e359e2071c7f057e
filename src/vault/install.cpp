/*
 * Obtains the access token of this installation: an identity kept in a store is traded at the
 * service for a token, which is then cached in memory. install_access_token drives the sequence:
 * it looks in the cache, takes the refresh lock, looks again, loads or creates the identity, and
 * then refreshes or registers. The cache mutex is held only for short looks and updates, while the
 * refresh lock spans a whole sequence, network calls included, so one sequence runs at a time.
 * Texts that carry the secret or the token are wiped once they have served.
 */
#include "vault/install.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "base/json.h"
#include "base/runtime.h"
#include "base/secure.h"
#include "base/time.h"
#include "deployment_settings.h"
#include "platform/secret_memory.h"
#include "vault/keychain.h"

namespace vault {
namespace {

constexpr std::string_view kPlatform = "windows";
// Where a QA machine keeps its marker, under HOME.
constexpr std::string_view kQaMarker = "Library/Application Support/ai.brimla.mac/qa-run";

// The order counts: a record may also come as an array, whose elements are matched to these names
// by position.
constexpr std::array<std::string_view, 2> kStoredFields = {"install_id", "secret"};
// The platform stands last so that read_issued can drop it by taking the first two names.
constexpr std::array<std::string_view, 3> kIssuedFields = {"token", "expires_at", "platform"};

// Guards the cache. It is an ordinary mutex, so it must not be held across a co_await; the
// coroutine reaches it only through helpers that release it before they return.
std::mutex cache_mutex;
InstallTokenCache cache;
// Held across network calls, which is why it is an awaitable lock and not a std::mutex.
base::AsyncMutex refresh_lock;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// High half first: the byte 0xa7 becomes "a7".
void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
}

// Parses and reads a record, wiping every text the parse made before the value is dropped.
template <class Read>
auto read_wiping(std::string_view text, Read read) -> decltype(read(std::declval<const base::Json&>())) {
  auto parsed = base::parse_json(text);
  if (!parsed) return std::nullopt;
  // The result must own its data, since everything the parsed value holds is wiped on the next
  // line.
  auto result = read(*parsed);
  base::zeroize_json(*parsed);
  return result;
}

// Well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF, no cut sequence.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length; a continuation byte (0x80 to 0xbf) in this place gives 0 and
    // is refused.
    std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // Keeps the payload bits of the lead byte. For 0xc3 0xa9 that is 3, and the loop makes it (3
    // << 6) | 0x29 = 0xe9.
    char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1f) : length == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3f);
    }
    // The smallest code point each length may carry, indexed by length. The pair 0xc0 0x80 decodes
    // to 0, below 0x80, and is refused as overlong.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[length] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += length;
  }
  return true;
}

std::unexpected<std::string> error(std::string_view text) {
  return std::unexpected(std::string(text));
}

// Hands out a copy made under the mutex, so the caller's token survives a later change of the
// cache.
std::optional<std::string> fresh_cached_token() {
  auto locked = lock_install_cache();
  if (!locked->token || !token_still_fresh(locked->expires_at, base::unix_now())) return std::nullopt;
  return *locked->token;
}

// The answer of a sequence that obtained a token: cached first, then handed out.
std::expected<std::string, std::string> answer_issued(const Issued& issued) {
  cache_install_token(issued);
  return issued.token;
}

}  // namespace

// Wiping in the destructor covers the early returns too, of which the functions that hold these
// values have many.
Stored::~Stored() {
  base::zeroize_string(install_id);
  base::zeroize_string(secret);
}

Issued::~Issued() {
  base::zeroize_string(token);
}

InstallIdentityStore::Value::~Value() {
  base::zeroize_string(bytes);
}

// The returned text contains the secret; wiping it is up to the caller, as write_install_identity
// does.
std::string write_stored(const Stored& identity) {
  base::Json record = base::json_object_with_room(2);
  record["install_id"] = identity.install_id;
  record["secret"] = identity.secret;
  std::string text = base::to_json_text(record);
  base::zeroize_json(record);
  return text;
}

std::optional<Stored> read_stored(std::string_view text) {
  return read_wiping(text, [](const base::Json& value) -> std::optional<Stored> {
    // Neither form: refused before the record reader, whose error text would quote the value.
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    auto record = base::Record::read(value, kStoredFields, "struct Stored");
    if (!record) return std::nullopt;
    auto id_field = record->require("install_id");
    auto secret_field = record->require("secret");
    if (!id_field || !secret_field) return std::nullopt;
    auto id = base::json_string(**id_field);
    auto secret = base::json_string(**secret_field);
    if (!id || !secret) return std::nullopt;
    // Both texts move into a Stored before they are checked, so a refusal below wipes them through
    // its destructor.
    Stored identity(std::move(*id), std::move(*secret));
    // The id is checked by length only, the secret by length and digits: 32 bytes written as hex
    // make 64. Upper-case digits pass as well, although append_hex writes lower case.
    if (identity.install_id.size() != 36 || identity.secret.size() != 64 ||
        !std::all_of(identity.secret.begin(), identity.secret.end(), is_hex_digit)) {
      return std::nullopt;
    }
    return identity;
  });
}

std::optional<Issued> read_issued(std::string_view text) {
  return read_wiping(text, [](const base::Json& value) -> std::optional<Issued> {
    if (!value.is_object() && !value.is_array()) return std::nullopt;
    // The array form may leave out the platform.
    std::span<const std::string_view> fields = kIssuedFields;
    if (value.is_array() && value.size() == 2) fields = fields.first(2);
    auto record = base::Record::read(value, fields, "struct Issued");
    if (!record) return std::nullopt;
    auto token_field = record->require("token");
    auto expires_field = record->require("expires_at");
    if (!token_field || !expires_field) return std::nullopt;
    auto token = base::json_string(**token_field);
    // Only a plain non-negative integer that fits 64 bits: a sign, a fraction or an exponent is refused.
    auto expires_at = base::json_unsigned(**expires_field, UINT64_MAX, "u64");
    if (!token || !expires_at) return std::nullopt;
    Issued issued;
    issued.token = std::move(*token);
    issued.expires_at = *expires_at;
    // A missing or null platform is accepted and stays unset; one of another type makes the whole
    // answer unreadable.
    if (const base::Json* platform = record->get("platform"); platform != nullptr && !platform->is_null()) {
      auto text_value = base::json_string(*platform);
      if (!text_value) return std::nullopt;
      issued.platform = std::move(*text_value);
    }
    return issued;
  });
}

LoadedIdentity load_install_identity(InstallIdentityStore& store) {
  LoadedIdentity loaded;
  InstallIdentityStore::Value value = store.get();
  switch (value.status) {
    // Kept apart from an absent item: a store that fails for the moment must not lead to a new
    // identity that takes the place of the stored one.
    case InstallIdentityStore::Status::failed:
      loaded.state = IdentityState::store_failure;
      break;
    case InstallIdentityStore::Status::absent:
      loaded.state = IdentityState::none_stored;
      break;
    case InstallIdentityStore::Status::present:
      if (auto identity = read_stored(value.bytes)) {
        loaded.state = IdentityState::valid;
        loaded.identity = std::move(*identity);
      } else {
        loaded.state = IdentityState::unreadable;
      }
      break;
  }
  return loaded;
}

Stored generate_install_identity() {
  std::array<std::uint8_t, 16> id{};
  platform::fill_random(id);
  // Only the upper bits are forced: 0x3c becomes 0x4c here, and 0xff becomes 0xbf on the next
  // line.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0f) | 0x40);  // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3f) | 0x80);  // the RFC 4122 variant
  std::string hex;
  append_hex(hex, id);
  Stored identity;
  // 8 + 4 + 4 + 4 + 12 digits and four dashes make the 36 characters that read_stored asks for.
  identity.install_id = fmt::format("{}-{}-{}-{}-{}", hex.substr(0, 8), hex.substr(8, 4), hex.substr(12, 4),
                                    hex.substr(16, 4), hex.substr(20, 12));
  std::array<std::uint8_t, 32> secret{};
  platform::fill_random(secret);
  // With room for all 64 digits the string does not grow while it is filled; growing would leave
  // parts of the secret behind in freed memory.
  identity.secret.reserve(64);
  append_hex(identity.secret, secret);
  base::secure_zero(secret.data(), secret.size());
  return identity;
}

std::expected<void, std::string> write_install_identity(InstallIdentityStore& store, const Stored& identity,
                                                        bool replace) {
  // Two ASCII texts always serialise, so the store's own texts are the only errors here.
  std::string record = write_stored(identity);
  auto written = store.put(record, replace);
  // Done before the result is looked at, so a failed write leaves no copy of the record in this
  // buffer either.
  base::zeroize_string(record);
  return written;
}

std::string service_api_origin() {
#ifdef BRIMLA_TESTING
  if (const char* origin = std::getenv("BRIMLA_TEST_API_ORIGIN"); origin != nullptr && origin[0] != '\0') {
    return origin;
  }
#endif
  return std::string(deployment::kApiOrigin);
}

base::HttpsClient service_api_client() {
  base::HttpsClient client;
  client.user_agent = std::string(base::kServiceApiUserAgent);
  client.timeout = base::kDefaultHttpsTimeout;
#ifdef BRIMLA_TESTING
  // Lets a test see the time limit pass without waiting for it.
  if (const char* text = std::getenv("BRIMLA_TEST_API_TIMEOUT_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    // Only a whole positive number replaces the default: "500" does, while "500ms" and "0" do not.
    if (end != text && *end == '\0' && ms > 0) client.timeout = std::chrono::milliseconds(ms);
  }
#endif
  client.max_redirects = base::kDefaultMaxRedirects;
  return client;
}

// Answers false when either sign of a QA run is found, the marker or the environment variable.
bool real_device() {
  if (const char* home = std::getenv("HOME"); home != nullptr) {
    std::error_code ec;
    auto marker = std::filesystem::path(home) / kQaMarker;
    // A marker whose status cannot be read counts as absent, because the error code must be clear
    // as well.
    if (std::filesystem::status(marker, ec).type() != std::filesystem::file_type::not_found && !ec)
      return false;
  }
  if (const char* qa = std::getenv("BRIMLA_QA_RUN"); qa != nullptr) {
    std::string_view value = qa;
    // "1" marks a QA run; an empty value, "0" and bytes that are not UTF-8 do not.
    if (is_valid_utf8(value) && !value.empty() && value != "0") return false;
  }
  return true;
}

std::string build_install_body(std::string_view path, const Stored& identity, bool include_real_device) {
  // Written in the byte order of the member names.
  base::Json body = base::Json::object();
  body["install_id"] = identity.install_id;
  body["platform"] = kPlatform;
  // A refresh leaves this member out whatever the flag says.
  if (path == kInstallRegisterPath && include_real_device) body["real_device"] = real_device();
  body["secret"] = identity.secret;
  std::string text = base::to_json_text(body);
  base::zeroize_json(body);
  return text;
}

// Both arguments are taken by value: the coroutine uses them again after it has been suspended,
// when a caller's temporary could be gone. Whatever is not issued, unauthorized or conflict keeps
// the reply's initial outcome, which install_access_token answers as a network error.
asio::awaitable<TokenReply> request_install_token(std::string path, Stored identity) {
  base::HttpsClient client = service_api_client();
  std::string url = service_api_origin() + path;
  const bool may_resend = path == kInstallRegisterPath;
  bool with_real_device = true;
  for (;;) {
    base::HttpsRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = build_install_body(path, identity, with_real_device);
    base::HttpsResult response = co_await base::https_request(client, std::move(request));
    TokenReply reply;
    if (!response) co_return reply;
    const long status = response->status;
    // A register refused with 422 is sent once more without real_device. The flag is then off, so
    // a second 422 falls through and the loop sends two requests at most.
    if (status == 422 && may_resend && with_real_device) {
      base::zeroize_string(response->body);
      with_real_device = false;
      continue;
    }
    if (status == 401) {
      reply.outcome = TokenOutcome::unauthorized;
    } else if (status == 409) {
      reply.outcome = TokenOutcome::conflict;
    } else if (status >= 200 && status <= 299) {
      // A success status with a body that cannot be read does not count as issued.
      if (auto issued = read_issued(response->body)) {
        reply.outcome = TokenOutcome::issued;
        reply.issued = std::move(*issued);
      }
    }
    base::zeroize_string(response->body);
    co_return reply;
  }
}

LockedInstallCache lock_install_cache() {
  return LockedInstallCache(std::unique_lock(cache_mutex), &cache);
}

base::AsyncMutex& install_refresh_lock() {
  return refresh_lock;
}

bool token_still_fresh(std::uint64_t expires_at, std::uint64_t now) {
  // The first test keeps the addition from wrapping round for a huge time. Were the margin 60 and
  // the expiry 1000, a token would be fresh at 939 (999 < 1000) and no longer at 940.
  return now <= UINT64_MAX - kTokenReuseMargin && now + kTokenReuseMargin < expires_at;
}

void cache_install_token(const Issued& issued) {
  const bool desktop = issued.platform && (*issued.platform == "windows" || *issued.platform == "mac");
  // Copied before the mutex is taken, so the lock does not cover the allocation.
  std::string copy = issued.token;
  auto locked = lock_install_cache();
  // The old token is wiped first, as a plain assignment could leave its characters in memory.
  base::zeroize_optional_string(locked->token);
  locked->token = std::move(copy);
  locked->expires_at = issued.expires_at;
  locked->desktop_platform = desktop;
}

// The store is held by reference through every suspension, so it must outlive the awaited call.
// With force both looks at the cache are skipped, but the call still waits its turn and then runs
// a full sequence of its own.
asio::awaitable<std::expected<std::string, std::string>> install_access_token(bool force,
                                                                              InstallIdentityStore& store) {
  if (!force) {
    if (auto token = fresh_cached_token()) co_return std::move(*token);
  }
  // Kept in a local until the coroutine ends, so each co_return below releases the lock.
  auto sequence = co_await install_refresh_lock().lock();
  if (!force) {
    // The holder we waited for has usually just cached a token.
    if (auto token = fresh_cached_token()) co_return std::move(*token);
  }

  // The store may wait on the system's key service: it runs as a blocking job.
  LoadedIdentity loaded = co_await base::run_blocking([&] { return load_install_identity(store); });
  Stored identity;
  bool registered_before = false;
  switch (loaded.state) {
    case IdentityState::store_failure:
      co_return error(kKeychainUnavailable);
    case IdentityState::none_stored:
    case IdentityState::unreadable: {
      // A new identity is stored before the service has seen it; a failed register leaves it in
      // place for the next call to refresh and register again.
      identity = generate_install_identity();
      // Replacing is asked for only when an unreadable record is in the way.
      const bool replace = loaded.state == IdentityState::unreadable;
      auto written =
          co_await base::run_blocking([&] { return write_install_identity(store, identity, replace); });
      if (!written) co_return std::unexpected(std::move(written.error()));
      break;
    }
    case IdentityState::valid: {
      identity = std::move(loaded.identity);
      registered_before = true;
      break;
    }
  }

  // An identity made just now is unknown to the service, so it goes straight to the register. One
  // left by a failed register loads as valid, is refused by the refresh with 401 and is then
  // registered below.
  if (registered_before) {
    TokenReply refreshed = co_await request_install_token(std::string(kInstallRefreshPath), identity);
    if (refreshed.outcome == TokenOutcome::issued) co_return answer_issued(refreshed.issued);
    // Only "unknown identity" leads on to a register; every other failure ends here.
    if (refreshed.outcome != TokenOutcome::unauthorized) co_return error(kInstallNetworkError);
  }

  TokenReply registered = co_await request_install_token(std::string(kInstallRegisterPath), identity);
  if (registered.outcome == TokenOutcome::issued) co_return answer_issued(registered.issued);
  if (registered.outcome != TokenOutcome::conflict) co_return error(kInstallNetworkError);

  // The install id is taken: one more register with a fresh identity, and no further attempt.
  identity = generate_install_identity();
  // Replaces the identity that the service has just refused, which is in the store by now.
  auto replaced = co_await base::run_blocking([&] { return write_install_identity(store, identity, true); });
  if (!replaced) co_return std::unexpected(std::move(replaced.error()));
  TokenReply again = co_await request_install_token(std::string(kInstallRegisterPath), identity);
  if (again.outcome == TokenOutcome::issued) co_return answer_issued(again.issued);
  co_return error(kInstallNetworkError);
}

// Registered means that a readable identity is stored, even if the service has not accepted it
// yet. The store is read on the calling thread, which may block.
std::string install_status(InstallIdentityStore& store) {
  const bool registered = load_install_identity(store).state == IdentityState::valid;
  bool mac = false;
  {
    auto locked = lock_install_cache();
    // The expiry is not looked at, so a token past its time still counts here.
    mac = locked->token.has_value() && locked->desktop_platform;
  }
  base::Json status = base::Json::object();
  status["registered"] = registered;
  status["mac"] = mac;
  return base::to_json_text(status);
}

void install_forget(InstallIdentityStore& store) {
  store.remove();
  auto locked = lock_install_cache();
  base::zeroize_optional_string(locked->token);
  // With an expiry of 0 token_still_fresh is false at any time, so the next call starts a new
  // sequence.
  locked->expires_at = 0;
  locked->desktop_platform = false;
}

}  // namespace vault
