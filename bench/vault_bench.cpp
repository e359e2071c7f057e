#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "base/base64.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/secret_memory.h"
#include "shell/app_state.h"
#include "shell/crash_sweeper_child.h"
#include "vault/hardening_flags.h"
#include "vault/sealed_blob.h"

namespace {

namespace fs = std::filesystem;

// The store and settings in a folder of this run's own, the gate open, a sleeping child standing in for
// the crash sweeper: what the commands need before they touch the key.
void prepare_vault() {
  static const bool ready = [] {
    const fs::path root = platform::temp_dir() / ("brimla-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "no-bus").string()).c_str(), 1);
    fs::create_directories(root / "config");
    shell::record_app_data_dir(root / "config");
    for (auto* flag :
         {&vault::webview_environment_flag, &vault::webview_hardened_flag, &vault::lock_watch_flag,
          &vault::browser_job_flag, &vault::crash_reports_blocked_flag}) {
      flag->set(vault::FlagState::in_place);
    }
    platform::SpawnRequest sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"3600"};
    if (auto child = platform::spawn_process(sleeper))
      shell::lock_crash_sweeper_child().set(std::move(*child));
    std::atexit([] {
      if (auto& child = shell::lock_crash_sweeper_child().child()) (void)child->kill();
      std::error_code ignored;
      fs::remove_all(platform::temp_dir() / ("brimla-bench-" + std::to_string(::getpid())), ignored);
    });
    return true;
  }();
  (void)ready;
}

// A command's whole road: session lock, gate, key check, cipher, scrub and both Base64 conversions.
void BM_VaultSealOpen(benchmark::State& state) {
  prepare_vault();
  const std::string plain(static_cast<std::size_t>(state.range(0)), 'p');
  if (!vault::vault_seal("", "bench")) return state.SkipWithError("the vault is not usable here");
  for (auto _ : state) {
    auto blob = vault::vault_seal(plain, "bench");
    auto opened = vault::vault_open(*blob, "bench");
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_VaultSealOpen)->Arg(1024)->Arg(1 << 20);

// The same bytes through the bare cipher and Base64 only: what the road costs beyond them.
void BM_RawGcmAndBase64(benchmark::State& state) {
  const std::vector<std::uint8_t> plain(static_cast<std::size_t>(state.range(0)), 'p');
  std::uint8_t key[32];
  std::uint8_t nonce[12];
  platform::fill_random(key);
  platform::fill_random(nonce);
  const std::uint8_t label[] = {'b', 'e', 'n', 'c', 'h'};
  for (auto _ : state) {
    auto sealed = vault::seal_bytes(key, nonce, plain, label);
    auto text = base::base64_encode(*sealed);
    auto decoded = base::base64_decode(text);
    auto opened = vault::open_bytes(key, nonce, *decoded, label);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawGcmAndBase64)->Arg(1024)->Arg(1 << 20);

}  // namespace
