// The hot path of the install token: a page that asks for its bearer token before every request to
// the service gets a cached one without the refresh lock, the store or the network. Also the costs
// that every task command pays: an uncontended async lock and a round trip through the blocking pool.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "base/async_mutex.h"
#include "base/runtime.h"
#include "base/time.h"
#include "vault/install.h"

namespace {

// A cached token must be answered without the store: touching it ends the benchmark.
class UntouchableStore : public vault::InstallIdentityStore {
 public:
  Value get() override { std::abort(); }
  std::expected<void, std::string> put(std::string_view, bool) override { std::abort(); }
  void remove() override {}
};

// Runs `body` for every iteration inside one coroutine on a private single-thread context.
template <class Body>
void run_in_coroutine(benchmark::State& state, Body body) {
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (auto _ : state) co_await body();
      },
      asio::detached);
  io.run();
}

void BM_CachedInstallToken(benchmark::State& state) {
  UntouchableStore store;
  vault::Issued issued;
  issued.token = std::string(180, 't');
  issued.expires_at = base::unix_now() + 3600;
  vault::cache_install_token(issued);
  run_in_coroutine(state, [&]() -> asio::awaitable<void> {
    auto token = co_await vault::install_access_token(false, store);
    benchmark::DoNotOptimize(token);
  });
  vault::install_forget(store);
}
BENCHMARK(BM_CachedInstallToken);

void BM_AsyncMutexUncontended(benchmark::State& state) {
  base::AsyncMutex mutex;
  run_in_coroutine(state, [&]() -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    benchmark::DoNotOptimize(&guard);
  });
}
BENCHMARK(BM_AsyncMutexUncontended);

void BM_RunBlockingRoundTrip(benchmark::State& state) {
  run_in_coroutine(state, [&]() -> asio::awaitable<void> {
    int value = co_await base::run_blocking([] { return 1; });
    benchmark::DoNotOptimize(value);
  });
}
BENCHMARK(BM_RunBlockingRoundTrip);

}  // namespace
