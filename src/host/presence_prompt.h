// The prompt in which the user confirms that they are present: a small window of its own that asks for
// the account password. Shown by a helper process, never inside the application's window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host {

enum class PresenceAnswer : std::uint8_t {
  confirmed,
  cancelled,  // the user closed the prompt, or gave a wrong password too often
  failed,     // no prompt could be shown, or the password could not be checked
};

enum class PasswordVerdict : std::uint8_t { accepted, refused, unavailable };

struct PresencePrompt {
  std::string title;
  std::string message;
  // Checks one typed password. The text is overwritten by the prompt once the check returns.
  std::function<PasswordVerdict(std::string_view password)> check;
  // Wrong passwords allowed before the prompt gives up.
  int attempts = 3;
};

// Whether a display is there to show the prompt on. Reads the environment only.
bool presence_prompt_available();

// Shows the prompt and waits for the user (without a limit: whoever started this process ends it when it
// has waited long enough). Initialises the toolkit on first use; call from the process's main thread.
PresenceAnswer ask_for_presence(const PresencePrompt& prompt);

}  // namespace host
