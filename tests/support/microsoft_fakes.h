// What the OneDrive tests share: a stored sign-in kept in memory with its own generation counter, and
// one local HTTPS server that stands in for both the identity platform and Graph.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/microsoft/auth_store.h"
#include "support/https_server.h"
#include "support/scoped_env.h"

namespace test {

// "ok {value}" or "error {text}", for comparisons whose failures say what came.
inline std::string outcome(const std::expected<std::string, std::string>& answer) {
  return answer ? "ok " + *answer : "error " + answer.error();
}

class FakeMicrosoftAuthStore final : public services::MicrosoftAuthStore {
 public:
  Loaded load() override;
  std::expected<void, std::string> save(std::string_view bytes) override;
  void remove() override;
  state::ConnectGeneration& generation() override { return generation_; }
  std::expected<void, std::string> while_locked(const std::function<void()>& step) override;

  // Holds the writers' lock, as a writer in another thread would: saves and removals of other threads
  // wait for it (this thread's own go on).
  std::unique_lock<std::recursive_mutex> hold_writes();

  // Stores the record as the store's writer would.
  void put(const services::StoredAuth& auth);
  // A record that is fresh for another hour.
  void put_fresh(std::string access_token, std::string account_id = "user-1");
  std::optional<std::string> bytes();
  std::optional<services::StoredAuth> record();
  int saves();
  int removes();

  // Switched on by a test: reads fail, writes fail with this text, or something happens after a write
  // (a disconnect while the item was written).
  bool read_fails = false;
  std::optional<std::string> save_error;
  std::function<void()> after_save;

 private:
  std::recursive_mutex writes_;
  std::mutex mutex_;
  std::optional<std::string> stored_;
  int saves_ = 0;
  int removes_ = 0;
  state::ConnectGeneration generation_;
};

// The identity platform and Graph at https://127.0.0.1:{port}; the same server answers as the content
// host at https://localhost:{port}, which the certificate names too.
class MicrosoftServer {
 public:
  MicrosoftServer();

  HttpsServer& http() { return server_; }
  // "/v1.0" followed by `path`.
  static std::string graph(std::string_view path);
  std::string graph_url(std::string_view path) const { return server_.url(graph(path)); }
  static constexpr std::string_view kTokenPath = "/common/oauth2/v2.0/token";

 private:
  HttpsServer server_;
  ScopedEnv ca_;
  ScopedEnv login_;
  ScopedEnv graph_;
};

}  // namespace test
