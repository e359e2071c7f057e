// The user's confirmation that they are present, which every use of a vault credential needs: the account
// password, typed into a prompt of the helper process. Test builds take the answers from a script.
#pragma once

#include <cstdint>

namespace vault {

enum class PresenceFor : std::uint8_t { creating, opening };
enum class Presence : std::uint8_t { confirmed, refused };

// Whether a prompt can be shown at all.
bool presence_available();

// Asks the user and waits for the answer, without a limit (the parent ends the helper when it has waited
// long enough).
//
// Test builds: when $BRIMLA_TEST_PRESENCE_SCRIPT names a file, its first line is taken (and removed) as
// the answer instead: "accept", "cancel", "hang" (a prompt nobody answers) or "crash" (an unrecoverable
// failure of the helper). No line left, or any other line, is "cancel".
Presence confirm_presence(PresenceFor what);

}  // namespace vault
