#include "vault/hello_sign.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/secure.h"
#include "base/signal_stack.h"
#include "state/launch_mode.h"
#include "vault/vault.h"

namespace vault {
namespace {

constexpr std::chrono::milliseconds kSignLimit = std::chrono::seconds(120);
// Long enough to mean "until it has ended" for a process that was just killed.
constexpr std::chrono::milliseconds kForever = std::chrono::hours(24 * 365);

void zero_answer(platform::SecretPage page) {
  base::secure_zero(page.data() + kWrapSecretOffset, kWrapSecretSize);
}

}  // namespace

std::chrono::milliseconds hello_sign_limit() {
#ifdef BRIMLA_TESTING
  if (const char* text = std::getenv("BRIMLA_TEST_HELLO_SIGN_LIMIT_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(text, &end, 10);
    if (end != text && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return kSignLimit;
}

bool read_sign_answer(int fd, std::span<std::uint8_t, kWrapAnswerSize> answer) {
  std::size_t got = 0;
  while (got < answer.size()) {
    auto n = platform::read_from_handle(fd, answer.subspan(got));
    if (!n || *n == 0) return false;
    got += *n;
  }
  std::uint8_t extra = 0;
  auto more = platform::read_from_handle(fd, std::span(&extra, 1));
  return !more || *more == 0;
}

std::optional<std::vector<std::uint8_t>> hello_sign_request(
    SignMode mode, std::string_view name, std::span<const std::uint8_t, kChallengeSize> challenge) {
  if (name.empty() || name.size() > kMaxSignNameBytes) return std::nullopt;
  std::vector<std::uint8_t> request;
  request.reserve(name.size() + 34);
  request.push_back(static_cast<std::uint8_t>(mode));
  request.push_back(static_cast<std::uint8_t>(name.size()));
  request.insert(request.end(), name.begin(), name.end());
  request.insert(request.end(), challenge.begin(), challenge.end());
  return request;
}

std::uint32_t wait_child_with_timeout(platform::Process& process, std::chrono::milliseconds limit) {
  if (auto status = process.wait(limit)) {
    return status->signalled ? kSignChildUnknownEnd : static_cast<std::uint32_t>(status->code);
  }
  (void)process.kill();
  (void)process.wait(kForever);
  return kSignChildKilled;
}

SignResult sign_result_of(std::uint32_t exit_code, bool complete_answer) {
  switch (exit_code) {
    case kSignChildSuccess:
      return complete_answer ? SignResult::success : SignResult::failure;
    case kSignChildFailure:
    case kSignChildKilled:
      return SignResult::cancelled;
    case kSignChildCredentialNotFound:
      return SignResult::credential_gone;
    default:
      return SignResult::failure;
  }
}

std::optional<SignHelper> own_sign_helper() {
  auto path = platform::current_executable_path();
  if (!path) return std::nullopt;
  // The running image, not the path: a helper started after an update replaced the file still speaks
  // this program's protocol.
  // The helper is told this process's id, so that it can tell whether the parent it is tied to is us.
  return SignHelper{platform::running_executable_image(),
                    path->string(),
                    {std::string(state::kHelloSignSwitch), std::to_string(platform::current_process_id())},
                    hello_sign_limit()};
}

SignResult run_hello_sign(platform::SecretPage page, SignMode mode, std::string_view name,
                          std::span<const std::uint8_t, kChallengeSize> challenge) {
  auto helper = own_sign_helper();
  if (!helper) {
    zero_answer(page);
    return SignResult::cancelled;
  }
  return run_hello_sign(*helper, page, mode, name, challenge);
}

SignResult run_hello_sign(const SignHelper& helper, platform::SecretPage page, SignMode mode,
                          std::string_view name, std::span<const std::uint8_t, kChallengeSize> challenge) {
  zero_answer(page);
  auto request = hello_sign_request(mode, name, challenge);
  if (!request) return SignResult::failure;

  auto input = platform::make_pipe();
  auto output = platform::make_pipe();
  if (!input || !output) return SignResult::cancelled;

  platform::SpawnRequest spawn;
  spawn.executable = helper.executable;
  spawn.program_name = helper.program_name;
  spawn.arguments = helper.arguments;
  // Exactly the two pipe ends and the null device: nothing else of this process reaches the helper.
  spawn.descriptors = {{0, input->read.get()}, {1, output->write.get()}, {2, platform::kNullDevice}};
  auto child = platform::spawn_process(spawn);
  input->read.reset();
  output->write.reset();
  if (!child) return SignResult::cancelled;

  const bool sent = platform::write_all_to_handle(input->write.get(), *request);
  input->write.reset();  // the helper sees the end of its input

  // The watchdog waits for the helper while this thread reads its answer; a helper that is killed closes
  // its end, so the read never outlasts the watchdog.
  std::uint32_t exit_code = kSignChildUnknownEnd;
  std::thread watchdog([&] {
    base::install_thread_signal_stack();
    exit_code = wait_child_with_timeout(*child, helper.limit);
  });
  const bool complete =
      read_sign_answer(output->read.get(), page.subspan<kWrapSecretOffset, kWrapAnswerSize>());
  watchdog.join();

  SignResult result = sent ? sign_result_of(exit_code, complete) : SignResult::failure;
  if (result != SignResult::success) zero_answer(page);
  return result;
}

}  // namespace vault
