// The surroundings of a Google Drive test: a private user, a local HTTPS server that stands in for the
// three Google hosts, a configured registration, recorded browser launches, and a stored sign-in kept in
// memory.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/google_drive/auth_store.h"
#include "support/https_server.h"
#include "support/isolated_user.h"
#include "support/url_launches.h"

namespace test {

inline constexpr std::string_view kGoogleClientId =
    "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
inline constexpr std::string_view kGoogleRedirectScheme =
    "com.googleusercontent.apps.123456789012-abcdefghijklmnopqrstuvwxyz012345";
inline constexpr std::string_view kGoogleAppId = "123456789012";
inline constexpr std::string_view kGooglePickerKey = "AIzaSyTestPickerKey0123456789abcdefghij";

// The item "google-drive-auth" in memory, with the generation of the real counter.
class MemoryGoogleStore final : public services::google_drive::GoogleAuthStore {
 public:
  Loaded load() override;
  std::expected<void, std::string> save(std::string_view record) override;
  void remove() override;
  state::ConnectGeneration& generation() override;
  std::expected<void, std::string> while_locked(const std::function<void()>& step) override;

  // Holds the writers' lock, as a writer in another thread would: saves and removals of other threads
  // wait for it (this thread's own go on).
  std::unique_lock<std::recursive_mutex> hold_writes();

  std::optional<std::string> record() const;
  void put(std::string record);
  // A stored record {"access_token","refresh_token","expires_at","account"}.
  void put(std::string_view access, std::string_view refresh, std::uint64_t expires_at,
           std::string_view account = "");

  // Runs inside each save, after the write (a test may disconnect there).
  std::function<void()> during_save;
  std::optional<std::string> save_error;
  // Every read fails as an unreadable item does, and deletions change nothing.
  bool broken = false;

 private:
  std::recursive_mutex writes_;
  mutable std::mutex mutex_;
  std::optional<std::string> stored_;
};

class GoogleDriveEnv {
 public:
  GoogleDriveEnv();

  IsolatedUser user;
  HttpsServer google;
  // Each handler stays running a while, as a browser's starter may, for tests that look at it.
  UrlLaunches launches{"BRIMLA_TEST_URL_HANDLER", std::chrono::seconds(10)};
  MemoryGoogleStore store;
};

}  // namespace test
