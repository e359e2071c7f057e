#include "support/microsoft_fakes.h"

#include "base/time.h"

namespace test {

services::MicrosoftAuthStore::Loaded FakeMicrosoftAuthStore::load() {
  std::lock_guard lock(mutex_);
  Loaded loaded;
  // Leaves the status at its default, even when bytes are stored.
  if (read_fails) return loaded;
  loaded.status = stored_ ? Status::present : Status::absent;
  if (stored_) loaded.bytes = *stored_;
  return loaded;
}

std::expected<void, std::string> FakeMicrosoftAuthStore::save(std::string_view bytes) {
  {
    // As a real write, which holds the writers' lock until its rename and no longer.
    std::lock_guard writing(writes_);
    std::lock_guard lock(mutex_);
    if (save_error) return std::unexpected(*save_error);
    stored_ = std::string(bytes);
    ++saves_;
  }
  if (after_save) after_save();
  return {};
}

void FakeMicrosoftAuthStore::remove() {
  std::lock_guard writing(writes_);
  std::lock_guard lock(mutex_);
  stored_.reset();
  ++removes_;
}

std::expected<void, std::string> FakeMicrosoftAuthStore::while_locked(const std::function<void()>& step) {
  std::lock_guard writing(writes_);
  step();
  return {};
}

std::unique_lock<std::recursive_mutex> FakeMicrosoftAuthStore::hold_writes() {
  return std::unique_lock(writes_);
}

void FakeMicrosoftAuthStore::put(const services::StoredAuth& auth) {
  std::lock_guard writing(writes_);
  std::lock_guard lock(mutex_);
  stored_ = services::write_stored_auth(auth);
}

void FakeMicrosoftAuthStore::put_fresh(std::string access_token, std::string account_id) {
  services::StoredAuth auth;
  auth.access_token = std::move(access_token);
  auth.refresh_token = "refresh-1";
  auth.expires_at = base::unix_now() + 3600;
  auth.account = "someone@example.test";
  auth.account_id = std::move(account_id);
  put(auth);
}

std::optional<std::string> FakeMicrosoftAuthStore::bytes() {
  std::lock_guard lock(mutex_);
  return stored_;
}

std::optional<services::StoredAuth> FakeMicrosoftAuthStore::record() {
  std::lock_guard lock(mutex_);
  if (!stored_) return std::nullopt;
  return services::read_stored_auth(*stored_);
}

int FakeMicrosoftAuthStore::saves() {
  std::lock_guard lock(mutex_);
  return saves_;
}

int FakeMicrosoftAuthStore::removes() {
  std::lock_guard lock(mutex_);
  return removes_;
}

// The server is declared before the variables, so its port and CA file exist when they are set.
MicrosoftServer::MicrosoftServer()
    : ca_("BRIMLA_TEST_CA_FILE", server_.ca_file().string()),
      login_("BRIMLA_TEST_MICROSOFT_LOGIN_ORIGIN", server_.origin()),
      graph_("BRIMLA_TEST_MICROSOFT_GRAPH_ORIGIN", server_.origin()) {}

std::string MicrosoftServer::graph(std::string_view path) {
  return "/v1.0" + std::string(path);
}

}  // namespace test
