// The parent's side of the signing helper: one request to a short-lived copy of this program started
// with "--hello-sign", which asks the user to confirm their presence, signs the request's challenge with
// the named credential and answers the 32-byte wrap secret derived from the signature.
//
// Request, on the helper's standard input: mode (0 open, 1 create), name length n (1 to 200), the name,
// the 32-byte challenge; n + 34 bytes, then the end of the stream. Answer, on its standard output:
// exactly 32 bytes. Its exit code says how it went.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/secret_memory.h"
#include "vault/sealed_key.h"

namespace vault {

enum class SignMode : std::uint8_t { open = 0, create = 1 };
enum class SignResult : std::uint8_t { success, cancelled, credential_gone, failure };

// The helper's exit codes, and the code the parent books for a helper it had to kill.
inline constexpr std::uint32_t kSignChildSuccess = 0;
inline constexpr std::uint32_t kSignChildFailure = 10;
inline constexpr std::uint32_t kSignChildCredentialNotFound = 11;
inline constexpr std::uint32_t kSignChildBadRequest = 12;
inline constexpr std::uint32_t kSignChildKilled = 57553;
// Booked for an end the parent cannot read as an exit code (a signal, a failed wait).
inline constexpr std::uint32_t kSignChildUnknownEnd = 0xFFFFFFFF;

inline constexpr std::size_t kMaxSignNameBytes = 200;
inline constexpr std::size_t kMaxSignRequestBytes = kMaxSignNameBytes + 34;
inline constexpr std::size_t kWrapAnswerSize = 32;

// What the credential signs: this label followed by the challenge. Also the HKDF info of the wrap secret.
inline constexpr std::string_view kSignLabel = "brimla-vault-wrap-v1";

// How long a prompt may stay open before the helper is killed: 120 seconds. Test builds take
// $BRIMLA_TEST_HELLO_SIGN_LIMIT_MS instead when it is set.
std::chrono::milliseconds hello_sign_limit();

// The request bytes; nothing for a name outside 1 to 200 bytes.
std::optional<std::vector<std::uint8_t>> hello_sign_request(
    SignMode mode, std::string_view name, std::span<const std::uint8_t, kChallengeSize> challenge);

// Waits up to `limit` for the process to end and answers its exit code; past the limit (or when the wait
// fails) it is killed, waited for, and booked as kSignChildKilled.
std::uint32_t wait_child_with_timeout(platform::Process& process, std::chrono::milliseconds limit);

// The outcome from the exit code and whether exactly 32 bytes came back.
SignResult sign_result_of(std::uint32_t exit_code, bool complete_answer);

// Reads the helper's answer from `fd` into `answer`: true only when exactly 32 bytes arrive before the end
// of the stream (a 33rd byte makes the answer too long).
bool read_sign_answer(int fd, std::span<std::uint8_t, kWrapAnswerSize> answer);

// Which program runs as the helper, with which arguments, and for how long at most.
struct SignHelper {
  std::filesystem::path executable;
  std::string program_name;
  std::vector<std::string> arguments;
  std::chrono::milliseconds limit;
};
// This program's own image with "--hello-sign", this process's id and hello_sign_limit(); nothing when
// the program's path is unknown.
std::optional<SignHelper> own_sign_helper();

// Runs one helper. On success the answer is in bytes 64-95 of the page; after any other result those
// bytes are zero. Blocks for as long as the helper runs.
SignResult run_hello_sign(platform::SecretPage page, SignMode mode, std::string_view name,
                          std::span<const std::uint8_t, kChallengeSize> challenge);
SignResult run_hello_sign(const SignHelper& helper, platform::SecretPage page, SignMode mode,
                          std::string_view name, std::span<const std::uint8_t, kChallengeSize> challenge);

}  // namespace vault
