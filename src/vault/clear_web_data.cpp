#include "vault/clear_web_data.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "base/runtime.h"
#include "state/app_state.h"
#include "vault/keychain.h"

namespace vault {
namespace {

// A channel for one answer. Both ends share it, so an answer that comes after the waiter has given up
// lands in a channel that is still alive and is simply never read.
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> answer;
  bool closed = false;
};

// The sending end: dropping it without an answer closes the channel, so the waiter stops at once.
class Sender {
 public:
  explicit Sender(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { finish(std::nullopt); }
  void send(bool value) { finish(value); }

 private:
  void finish(std::optional<bool> value) {
    std::lock_guard lock(channel_->mutex);
    if (channel_->closed) return;
    channel_->answer = value;
    channel_->closed = true;
    channel_->changed.notify_all();
  }
  std::shared_ptr<Channel> channel_;
};

bool vault_items_absent() {
  return keychain_exists(kVaultKeyItem) == KeychainPresence::absent &&
         keychain_exists(kVaultKeyLockedItem) == KeychainPresence::absent;
}

}  // namespace

std::expected<void, std::string> clear_web_storage_job(host::App& app, host::Window& window,
                                                       std::chrono::milliseconds wait) {
  auto channel = std::make_shared<Channel>();
  auto sender = std::make_shared<Sender>(channel);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The window pointer stays valid while the event loop runs, and the posted task runs in that loop.
  app.post([&window, sender = std::move(sender)]() mutable {
    window.clear_web_storage([sender = std::move(sender)](bool cleared) { sender->send(cleared); });
  });
  std::unique_lock lock(channel->mutex);
  channel->changed.wait_until(lock, deadline, [&] { return channel->closed; });
  if (channel->answer == std::optional<bool>(true)) return {};
  return std::unexpected(std::string(kClearFailed));
}

asio::awaitable<std::expected<void, std::string>> vault_clear_web_data(host::Window* window) {
  auto result = co_await base::run_blocking([window]() -> std::expected<void, std::string> {
    // No vault lock is taken: the command relies on the items being gone, which erasing ensured.
    if (!vault_items_absent()) return std::unexpected(std::string(kVaultNotErased));
    host::App* app = state::app_handle();
    if (app == nullptr || window == nullptr) return std::unexpected(std::string(kClearFailed));
    return clear_web_storage_job(*app, *window);
  });
  co_return result;
}

}  // namespace vault
