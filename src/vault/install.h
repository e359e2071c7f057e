// The install identity and the access token the page puts on its requests to the service.
//
// Each installation owns a random install id and secret, kept in the secret store as the item
// "install-session". They are traded with the service API for a short-lived bearer token, which is
// cached in memory and reused while more than two minutes of it remain. One register or refresh
// sequence runs at a time (the install refresh lock); the cache has its own short lock, always taken
// after the refresh lock where both are held.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/async_mutex.h"
#include "base/https.h"

namespace vault {

inline constexpr std::string_view kInstallRegisterPath = "/v1/install/register";
inline constexpr std::string_view kInstallRefreshPath = "/v1/install/refresh";
// The answer of every failed exchange with the service.
inline constexpr std::string_view kInstallNetworkError = "network";
// A cached token is reused while more than this many seconds of it remain.
inline constexpr std::uint64_t kTokenReuseMargin = 120;

// The install identity: the value of the secret item "install-session". Both texts are zeroed when
// the record is dropped.
struct Stored {
  std::string install_id;  // a version-4 UUID, 36 characters
  std::string secret;      // 64 hexadecimal digits

  Stored() = default;
  Stored(std::string id, std::string secret_text)
      : install_id(std::move(id)), secret(std::move(secret_text)) {}
  Stored(const Stored&) = default;
  Stored(Stored&&) noexcept = default;
  Stored& operator=(const Stored&) = default;
  Stored& operator=(Stored&&) noexcept = default;
  ~Stored();
};

// A token the service issued: the body of a 2xx answer to a register or refresh. The token text is
// zeroed when the record is dropped.
struct Issued {
  std::string token;
  std::uint64_t expires_at = 0;  // unix seconds
  std::optional<std::string> platform;

  Issued() = default;
  Issued(const Issued&) = default;
  Issued(Issued&&) noexcept = default;
  Issued& operator=(const Issued&) = default;
  Issued& operator=(Issued&&) noexcept = default;
  ~Issued();
};

// The compact record {"install_id":…,"secret":…}.
std::string write_stored(const Stored& identity);
// Reads the object or the two-element array form; nothing when the text is not a record or not a
// valid identity (an install id of 36 bytes, a secret of 64 hexadecimal digits of either case).
std::optional<Stored> read_stored(std::string_view text);
// Reads a token reply, object or array form; nothing when it is unreadable.
std::optional<Issued> read_issued(std::string_view text);

// What the install identity needs of the secret store, for the item "install-session".
class InstallIdentityStore {
 public:
  enum class Status { present, absent, failed };
  struct Value {
    Status status = Status::failed;
    std::string bytes;  // the stored record when present
    ~Value();
  };

  virtual ~InstallIdentityStore() = default;
  virtual Value get() = 0;
  // With `replace` the item is written over; without it, a present item is left alone and the answer
  // is "keychain item exists". Errors are the store's texts.
  virtual std::expected<void, std::string> put(std::string_view record, bool replace) = 0;
  // Failures are ignored.
  virtual void remove() = 0;
};

// The store every command uses unless a test passes its own.
InstallIdentityStore& install_identity_store();

enum class IdentityState { valid, none_stored, unreadable, store_failure };

struct LoadedIdentity {
  IdentityState state = IdentityState::store_failure;
  Stored identity;  // set when valid
};

LoadedIdentity load_install_identity(InstallIdentityStore& store);
// A new identity from the system's random source: a version-4 UUID and 32 random bytes in hex.
Stored generate_install_identity();
// Writes the identity with the store's replace (`replace`) or add. A store error is answered as it is.
std::expected<void, std::string> write_install_identity(InstallIdentityStore& store, const Stored& identity,
                                                        bool replace);

// The service API's origin: the built-in one; in test builds BRIMLA_TEST_API_ORIGIN may name another.
std::string service_api_origin();
// The client settings of every exchange with the service API.
base::HttpsClient service_api_client();

// The compact JSON body of a register or refresh, its members in the byte order of their names.
// "real_device" is present only for a register with `include_real_device`.
std::string build_install_body(std::string_view path, const Stored& identity, bool include_real_device);
// False on a QA machine: the marker under HOME exists, or BRIMLA_QA_RUN is set to a valid UTF-8 text
// other than "" and "0".
bool real_device();

enum class TokenOutcome { issued, unauthorized, conflict, network };
struct TokenReply {
  TokenOutcome outcome = TokenOutcome::network;
  Issued issued;  // set when issued
};

// One exchange with the service, including the single resend of a register answered 422 without
// "real_device".
asio::awaitable<TokenReply> request_install_token(std::string path, Stored identity);

struct InstallTokenCache {
  std::optional<std::string> token;
  std::uint64_t expires_at = 0;
  bool desktop_platform = false;
};

// Exclusive access to the process's token cache, for as long as the object lives.
class LockedInstallCache {
 public:
  InstallTokenCache* operator->() { return cache_; }
  InstallTokenCache& operator*() { return *cache_; }

 private:
  friend LockedInstallCache lock_install_cache();
  LockedInstallCache(std::unique_lock<std::mutex> lock, InstallTokenCache* cache)
      : lock_(std::move(lock)), cache_(cache) {}
  std::unique_lock<std::mutex> lock_;
  InstallTokenCache* cache_;
};

LockedInstallCache lock_install_cache();
// Serialises every register or refresh sequence of the process.
base::AsyncMutex& install_refresh_lock();

// Whether a token that expires at `expires_at` may still be handed out at `now`.
bool token_still_fresh(std::uint64_t expires_at, std::uint64_t now);
// Replaces the cached token (the old text is zeroed) with a copy of the issued one.
void cache_install_token(const Issued& issued);

// The command bodies.
// The token text, or "network", "keychain_unavailable", "keychain write failed" or
// "keychain item exists".
asio::awaitable<std::expected<std::string, std::string>> install_access_token(bool force);
asio::awaitable<std::expected<std::string, std::string>> install_access_token(bool force,
                                                                              InstallIdentityStore& store);
// {"registered":…,"mac":…}, compact.
std::string install_status();
std::string install_status(InstallIdentityStore& store);
// Deletes the identity and empties the cache.
void install_forget();
void install_forget(InstallIdentityStore& store);

}  // namespace vault
