/*
 * Runs one signing request from start to finish in a helper process and reports the outcome as an
 * exit code. hello_sign_child prepares the process and takes over its streams, then
 * hello_sign_main reads and checks the request, and sign_and_answer obtains the credential, asks
 * for presence and signs. The signature never leaves the process: derive_wrap_key turns it into
 * the wrap secret inside a locked page, and that is what gets written out. The page is wiped on
 * success and failure alike before the process ends.
 */
#include "vault/win_sign_child.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include "base/secure.h"
#include "base/utf8.h"
#include "platform/fatal.h"
#include "platform/job.h"
#include "platform/key_credential.h"
#include "platform/process.h"
#include "vault/hello_sign.h"
#include "vault/presence.h"
#include "vault/vault.h"

namespace vault {
namespace {

struct KdfFree {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// Reads until the end of the stream or a failed read; one byte more than the largest request fits, so a
// request that is too long is seen without reading it all.
std::size_t read_request(int input, std::span<std::uint8_t> buffer) {
  // A read may deliver only part of the request, so the pieces are gathered until the stream ends.
  // A failed read also just stops the loop, and the length check in read_sign_request then judges
  // what arrived.
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto n = platform::read_from_handle(input, buffer.subspan(got));
    if (!n || *n == 0) break;
    got += *n;
  }
  return got;
}

// A missing credential gets its own code so that the parent can tell it from other failures.
std::uint32_t exit_code_for(platform::CredentialStatus status) {
  return status == platform::CredentialStatus::not_found ? kSignChildCredentialNotFound : kSignChildFailure;
}

std::uint32_t sign_and_answer(int output, platform::SecretPage page, SignMode mode, std::string_view name,
                              std::span<const std::uint8_t, kChallengeSize> challenge) {
  // The signed message is the label directly followed by the challenge, so the signature is bound
  // to this purpose and not to the bare challenge.
  std::array<std::uint8_t, kSignLabel.size() + kChallengeSize> message{};
  std::copy(kSignLabel.begin(), kSignLabel.end(), message.begin());
  std::copy(challenge.begin(), challenge.end(), message.begin() + kSignLabel.size());

  // Creating asks before the credential exists; opening finds the credential first, so that a missing
  // one is told without a prompt.
  std::expected<platform::KeyCredential, platform::CredentialStatus> credential =
      std::unexpected(platform::CredentialStatus::failed);
  if (mode == SignMode::create) {
    if (confirm_presence(PresenceFor::creating) != Presence::confirmed) return kSignChildFailure;
    credential = platform::create_key_credential(name);
    if (!credential) return kSignChildFailure;
  } else {
    credential = platform::open_key_credential(name);
    if (!credential) return exit_code_for(credential.error());
    if (confirm_presence(PresenceFor::opening) != Presence::confirmed) return kSignChildFailure;
  }

  // The answer uses the wrap secret's place in the page, which is one of the two ranges that
  // zero_vault_page clears in hello_sign_main.
  auto answer = page.subspan<kWrapSecretOffset, kWrapSecretSize>();
  {
    auto signature = credential->sign(message);
    // The credential can still be reported as missing here, after it was opened, so the status is
    // mapped again.
    if (!signature) return exit_code_for(signature.error());
    const bool derived = derive_wrap_key(std::span(signature->data(), signature->size()), challenge, answer);
    platform::scrub_stack_and_registers();
    if (!derived) return kSignChildFailure;
  }  // the signature is zeroed here
  // Part of the answer may already be out when a write fails; only the exit code tells the parent
  // that it is not complete.
  const bool written = platform::write_all_to_handle(output, answer);
  return written ? kSignChildSuccess : kSignChildFailure;
}

}  // namespace

// The same signature, challenge and label give the same 32 bytes, so the secret can be derived
// again instead of being stored.
bool derive_wrap_key(std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t, kChallengeSize> challenge,
                     std::span<std::uint8_t, 32> out) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return false;
  // OpenSSL's parameters take non-const pointers; it only reads them.
  char digest[] = "SHA256";
  // The parameters below hold only pointers, so these local copies must live until the derivation
  // has run. The signature's copy is a SecretBytes, which is zeroed when it is released.
  std::array<std::uint8_t, kChallengeSize> salt{};
  std::copy(challenge.begin(), challenge.end(), salt.begin());
  base::SecretBytes key(signature.data(), signature.size());
  std::string info(kSignLabel);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
      OSSL_PARAM_construct_end(),
  };
  // OpenSSL may report failure as zero or as a negative number, so only 1 counts as success.
  return EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) == 1;
}

// The layout is a mode byte, a name length byte, the name and the challenge. A 5-byte name needs
// exactly 5 + 34 = 39 bytes: 2 for the header, 5 for the name and 32 from offset 7 for the
// challenge. The result points into `bytes`, which must outlive it.
std::optional<SignRequest> read_sign_request(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes.size() > kMaxSignRequestBytes) return std::nullopt;
  const std::uint8_t mode = bytes[0];
  const std::size_t n = bytes[1];
  // The exact length match makes the slices below stay within the request and rejects trailing
  // bytes; the mode limit makes the cast to SignMode valid.
  if (mode > 1 || n == 0 || n > kMaxSignNameBytes || bytes.size() != n + 34) return std::nullopt;
  const std::string_view name(reinterpret_cast<const char*>(bytes.data() + 2), n);
  if (!base::is_valid_utf8(name)) return std::nullopt;
  return SignRequest{static_cast<SignMode>(mode), name, bytes.subspan(2 + n).first<kChallengeSize>()};
}

std::uint32_t hello_sign_main(int input, int output) {
  // Must stay alive through the signing, since the request's name and challenge point into it.
  std::array<std::uint8_t, kMaxSignRequestBytes + 1> buffer{};
  const std::size_t size = read_request(input, buffer);
  auto request = read_sign_request(std::span(buffer.data(), size));
  if (!request) return kSignChildBadRequest;

  auto page = platform::alloc_locked_secret_page();
  if (!page) return kSignChildFailure;
  const std::uint32_t code = sign_and_answer(output, *page, request->mode, request->name, request->challenge);
  // Reached whatever code came back, so an early failure in sign_and_answer leaves no secret in
  // the page either.
  zero_vault_page(*page);
  platform::scrub_stack_and_registers();
  return code;
}

void terminate_quietly(std::uint32_t exit_code) {
  platform::wipe_and_exit(static_cast<int>(exit_code));
}

void hello_sign_child(std::uint32_t parent_pid) {
  // Both protections come before the request is read, so no secret exists yet when they take
  // effect.
  platform::install_fatal_routes();
  platform::disable_core_dumps();
  if (parent_pid == 0) terminate_quietly(kSignChildBadRequest);
  // The helper ends with the thread that started it, so a prompt never outlives the application.
  platform::tie_to_parent(parent_pid);
  // The request and the answer travel on descriptors of their own; whatever the prompt starts inherits
  // only the null device.
  auto streams = platform::take_standard_streams();
  if (!streams) terminate_quietly(kSignChildFailure);
  terminate_quietly(hello_sign_main(streams->input.get(), streams->output.get()));
}

}  // namespace vault
