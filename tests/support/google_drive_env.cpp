#include "support/google_drive_env.h"

#include <fmt/format.h>

#include "state/connect_generation.h"

namespace test {

services::SignInStore::Loaded MemoryGoogleStore::load() {
  std::lock_guard lock(mutex_);
  Loaded loaded;
  if (broken) return loaded;
  loaded.status = stored_ ? Status::present : Status::absent;
  if (stored_) loaded.bytes = *stored_;
  return loaded;
}

std::expected<void, std::string> MemoryGoogleStore::save(std::string_view record) {
  {
    // As a real write, which holds the writers' lock until its rename and no longer.
    std::lock_guard writing(writes_);
    std::lock_guard lock(mutex_);
    if (save_error) return std::unexpected(*save_error);
    stored_ = std::string(record);
  }
  if (during_save) during_save();
  return {};
}

void MemoryGoogleStore::remove() {
  std::lock_guard writing(writes_);
  std::lock_guard lock(mutex_);
  if (!broken) stored_.reset();
}

state::ConnectGeneration& MemoryGoogleStore::generation() {
  return state::google_connect_generation;
}

std::optional<std::string> MemoryGoogleStore::record() const {
  std::lock_guard lock(mutex_);
  return stored_;
}

std::expected<void, std::string> MemoryGoogleStore::while_locked(const std::function<void()>& step) {
  std::lock_guard writing(writes_);
  step();
  return {};
}

std::unique_lock<std::recursive_mutex> MemoryGoogleStore::hold_writes() {
  return std::unique_lock(writes_);
}

void MemoryGoogleStore::put(std::string record) {
  std::lock_guard writing(writes_);
  std::lock_guard lock(mutex_);
  stored_ = std::move(record);
}

void MemoryGoogleStore::put(std::string_view access, std::string_view refresh, std::uint64_t expires_at,
                            std::string_view account) {
  put(fmt::format(R"({{"access_token":"{}","refresh_token":"{}","expires_at":{},"account":"{}"}})", access,
                  refresh, expires_at, account));
}

GoogleDriveEnv::GoogleDriveEnv() {
  user.set_env("BRIMLA_GOOGLE_DRIVE_CLIENT_ID", std::string(kGoogleClientId));
  user.set_env("BRIMLA_GOOGLE_APP_ID", std::string(kGoogleAppId));
  user.set_env("BRIMLA_GOOGLE_PICKER_API_KEY", std::string(kGooglePickerKey));
  user.set_env("BRIMLA_TEST_GOOGLE_ORIGIN", google.origin());
  user.set_env("BRIMLA_TEST_CA_FILE", google.ca_file().string());
}

}  // namespace test
