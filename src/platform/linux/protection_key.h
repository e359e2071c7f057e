// The per-user protection key under which data protection seals, and the record of where it is kept.
#pragma once

#include <cstddef>
#include <optional>

#include "base/secure.h"

namespace platform {

inline constexpr std::size_t kProtectionKeySize = 32;

// The user's protection key. With `create`, a key is made when no keeper was recorded yet: the keyring
// service when one answers, else an owner-only file; the choice is recorded first thing after the key is
// safe, and from then on a keeper that fails to give the key means no key, never a new one (which would
// leave everything sealed before unreadable for good).
std::optional<base::SecretBytes> load_protection_key(bool create);

}  // namespace platform
