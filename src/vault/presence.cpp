#include "vault/presence.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "deployment_settings.h"
#include "host/presence_prompt.h"
#include "platform/account_password.h"
#include "platform/fatal.h"

namespace vault {
namespace {

#ifdef BRIMLA_TESTING
const char* presence_script() {
  // A variable that is set but empty counts as unset, and the real prompt is used.
  const char* path = std::getenv("BRIMLA_TEST_PRESENCE_SCRIPT");
  return path != nullptr && *path != '\0' ? path : nullptr;
}

// Takes the script's first line away. Helpers run one at a time (the parent starts each one under its vault
// lock and waits for its end), so nobody else rewrites the file meanwhile, and every twin of it found here
// (".<name>.<pid>.<n>.tmp") was left by a helper that was killed mid-write: no lock file is needed for
// the rule that removes them.
std::string take_scripted_answer(const std::filesystem::path& path) {
  auto text = base::read_file(path);
  if (!text) return {};
  const auto end = text->find('\n');
  std::string answer = text->substr(0, end);
  const std::string rest = end == std::string::npos ? std::string() : text->substr(end + 1);
  const auto family = path.parent_path() / fmt::format(".{}.tmp", path.filename().string());
  base::remove_twins(family);
  (void)base::write_file_atomic(path, family, rest);
  return answer;
}

Presence scripted_presence(const char* script) {
  const std::string answer = take_scripted_answer(script);
  if (answer == "accept") return Presence::confirmed;
  if (answer == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (answer == "crash") platform::unrecoverable_failure("scripted helper failure");
  // An unreadable or used-up script gives an empty answer and ends here too.
  return Presence::refused;
}
#endif

host::PasswordVerdict check_password(std::string_view password) {
  switch (platform::check_account_password(password)) {
    case platform::PasswordCheck::accepted:
      return host::PasswordVerdict::accepted;
    case platform::PasswordCheck::refused:
      return host::PasswordVerdict::refused;
    case platform::PasswordCheck::unavailable:
      break;
  }
  // A verdict outside the listed cases also lands here, so it can't count as accepted.
  return host::PasswordVerdict::unavailable;
}

}  // namespace

bool presence_available() {
#ifdef BRIMLA_TESTING
  if (presence_script() != nullptr) return true;
#endif
  return host::presence_prompt_available();
}

Presence confirm_presence(PresenceFor what) {
#ifdef BRIMLA_TESTING
  if (const char* script = presence_script()) return scripted_presence(script);
#endif
  host::PresencePrompt prompt;
  prompt.title = std::string(deployment::kProductName);
  // The purpose changes only the wording; the password check is the same for both.
  prompt.message = what == PresenceFor::creating
                       ? fmt::format(
                             "{} will lock your kept chats behind your account password. Type your "
                             "password to confirm that it is you.",
                             deployment::kProductName)
                       : fmt::format(
                             "{} wants to open your kept chats. Type your account password to confirm "
                             "that it is you.",
                             deployment::kProductName);
  prompt.check = check_password;
  return host::ask_for_presence(prompt) == host::PresenceAnswer::confirmed ? Presence::confirmed
                                                                           : Presence::refused;
}

}  // namespace vault
