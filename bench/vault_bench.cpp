// The vault's seal and open beside the floor they stand on, in the same run: the bare cipher (OpenSSL's
// AES-256-GCM) with a plain fast Base64 written here, which shares no code with the project's. The road
// adds the session lock, the hardening gate, the key check, the blob's format and the two stack scrubs;
// the scrub is measured on its own too, so that "the floor plus the scrubs" can be read off one run.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/secret_memory.h"
#include "state/app_state.h"
#include "state/crash_sweeper_slot.h"
#include "vault/hardening.h"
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
    state::record_app_data_dir(root / "config");
    for (auto* flag :
         {&vault::webview_environment_flag, &vault::webview_hardened_flag, &vault::lock_watch_flag,
          &vault::browser_job_flag, &vault::crash_reports_blocked_flag}) {
      flag->set(vault::FlagState::in_place);
    }
    platform::SpawnRequest sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"3600"};
    if (auto child = platform::spawn_process(sleeper))
      state::lock_crash_sweeper_child().set(std::move(*child));
    std::atexit([] {
      if (auto& child = state::lock_crash_sweeper_child().child()) (void)child->kill();
      std::error_code ignored;
      fs::remove_all(platform::temp_dir() / ("brimla-bench-" + std::to_string(::getpid())), ignored);
    });
    return true;
  }();
  (void)ready;
}

// The reference Base64: the textbook table codec, three bytes to four characters with one look-up per
// character, four look-ups and one validity test per group on the way back.
namespace reference {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(const std::uint8_t* in, std::size_t n) {
  std::string out((n + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (n - i == 1) {
    o[0] = kAlphabet[in[i] >> 2];
    o[1] = kAlphabet[(in[i] & 3) << 4];
  } else if (n - i == 2) {
    o[0] = kAlphabet[in[i] >> 2];
    o[1] = kAlphabet[((in[i] & 3) << 4) | (in[i + 1] >> 4)];
    o[2] = kAlphabet[(in[i + 1] & 15) << 2];
  }
  return out;
}

struct Digits {
  std::int8_t value[256];
  Digits() {
    for (auto& v : value) v = -1;
    for (int i = 0; i < 64; ++i)
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
};

bool decode(const std::string& text, std::vector<std::uint8_t>& out) {
  static const Digits digits;
  if (text.size() % 4 != 0) return false;
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  out.resize(text.size() / 4 * 3 - pad);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t o = 0;
  for (std::size_t g = 0; g < text.size() / 4; ++g, in += 4) {
    const bool last = g + 1 == text.size() / 4;
    const int a = digits.value[in[0]], b = digits.value[in[1]];
    const int c = last && pad == 2 ? 0 : digits.value[in[2]];
    const int d = last && pad >= 1 ? 0 : digits.value[in[3]];
    if ((a | b | c | d) < 0) return false;
    const std::uint32_t v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
    out[o++] = static_cast<std::uint8_t>(v >> 16);
    if (o < out.size()) out[o++] = static_cast<std::uint8_t>(v >> 8);
    if (o < out.size()) out[o++] = static_cast<std::uint8_t>(v);
  }
  return true;
}

bool gcm(bool encrypt, const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* in,
         std::size_t n, std::uint8_t* out, std::uint8_t* tag, const std::uint8_t* aad, int aad_size) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, nullptr, &len, aad, aad_size) == 1 &&
            EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(n)) == 1;
  if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) == 1;
  ok = ok && EVP_CipherFinal_ex(ctx, out + n, &len) == 1;
  if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace reference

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
BENCHMARK(BM_VaultSealOpen)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

// The floor: seal into a fresh buffer, its Base64, the Base64 read back, and the open, with the
// reference codec.
void BM_ReferenceGcmAndBase64(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> plain(n, 'p');
  std::uint8_t key[32];
  std::uint8_t nonce[12];
  platform::fill_random(key);
  platform::fill_random(nonce);
  const std::uint8_t label[] = {'b', 'e', 'n', 'c', 'h'};
  {
    std::vector<std::uint8_t> sealed(n + 16), decoded, opened(n);
    reference::gcm(true, key, nonce, plain.data(), n, sealed.data(), sealed.data() + n, label, sizeof label);
    const bool ok = reference::decode(reference::encode(sealed.data(), sealed.size()), decoded) &&
                    decoded == sealed &&
                    reference::gcm(false, key, nonce, decoded.data(), n, opened.data(), decoded.data() + n,
                                   label, sizeof label) &&
                    opened == plain;
    if (!ok) return state.SkipWithError("the reference does not round-trip");
  }
  for (auto _ : state) {
    std::vector<std::uint8_t> sealed(n + 16);
    reference::gcm(true, key, nonce, plain.data(), n, sealed.data(), sealed.data() + n, label, sizeof label);
    std::string text = reference::encode(sealed.data(), sealed.size());
    std::vector<std::uint8_t> decoded;
    reference::decode(text, decoded);
    std::vector<std::uint8_t> opened(n);
    bool ok = reference::gcm(false, key, nonce, decoded.data(), n, opened.data(), decoded.data() + n, label,
                             sizeof label);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(opened.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReferenceGcmAndBase64)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);

// What the road adds beyond the floor on purpose: one scrub after each of the two cipher steps, and the
// hardening gate before each (it puts the fatal-signal routes back with one system call per signal and
// asks whether the crash sweeper still runs).
void BM_ScrubAfterACipherStep(benchmark::State& state) {
  for (auto _ : state) platform::scrub_stack_and_registers();
}
BENCHMARK(BM_ScrubAfterACipherStep);

void BM_HardeningGate(benchmark::State& state) {
  prepare_vault();
  for (auto _ : state) {
    auto passed = vault::check_hardening();
    benchmark::DoNotOptimize(passed);
  }
}
BENCHMARK(BM_HardeningGate);

}  // namespace
