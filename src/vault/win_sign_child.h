// The signing helper role of the executable, started by the application with "--hello-sign" (the
// parent's side is hello_sign.h). It reads one request from standard input, asks the user to confirm
// their presence, signs the label and the challenge with the named credential and writes only the
// 32-byte wrap secret derived from the signature to standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/unique_fd.h"
#include "platform/secret_memory.h"
#include "vault/hello_sign.h"
#include "vault/sealed_key.h"

namespace vault {

// The helper's body; ends the process with its exit code. `parent_pid` is the process id that the parent
// passed as the argument after the switch (0 when it is missing or invalid): the helper ends when that
// process does, and at once when its parent is another process already (the parent ended before the tie
// took). A helper without the id ends as a bad request, since its parent cannot be told.
[[noreturn]] void hello_sign_child(std::uint32_t parent_pid);

// One request as the helper reads it; the name and the challenge point into the request's bytes.
struct SignRequest {
  SignMode mode;
  std::string_view name;
  std::span<const std::uint8_t, kChallengeSize> challenge;
};
// Nothing for a bad request: fewer than 2 or more than 234 bytes, a mode above 1, a name length outside
// 1 to 200 or other than the bytes that follow less the challenge, or a name that is not UTF-8.
std::optional<SignRequest> read_sign_request(std::span<const std::uint8_t> bytes);

// Reads the request from `input` and writes the answer to `output`; answers the exit code.
std::uint32_t hello_sign_main(int input, int output);

// HKDF-SHA-256 with the challenge as salt, the signature as input key material and the sign label as
// info, 32 bytes, into `out`.
bool derive_wrap_key(std::span<const std::uint8_t> signature,
                     std::span<const std::uint8_t, kChallengeSize> challenge,
                     std::span<std::uint8_t, 32> out);

// Ends the process with `exit_code` at once: the locked pages are zeroed, no exit handler, destructor
// or library hook runs, and every thread ends with it.
[[noreturn]] void terminate_quietly(std::uint32_t exit_code);

}  // namespace vault
