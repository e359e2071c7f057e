// The user's keyring service on the session bus (the freedesktop Secret Service), as one keeper of the
// protection key.
#pragma once

#include <cstdint>
#include <span>

#include "base/secure.h"

namespace platform::keyring {

// Whether a keyring service answers on the session bus. Asked on a connection of its own with short
// time-outs, so that a bus without the service never holds the caller for the long D-Bus default.
// `start` also asks the bus to start a service that it can start on demand.
bool service_answers(bool start);

enum class Lookup : std::uint8_t { found, not_found, failed };
struct KeyLookup {
  Lookup result = Lookup::failed;
  base::SecretBytes key;  // the key when found
};

// Looks the protection key up. An item that holds anything but a key of `key_size` bytes is `failed`, so
// that it is never mistaken for a missing one and replaced.
KeyLookup lookup_key(std::size_t key_size);
// Stores the protection key in the default collection.
bool store_key(std::span<const std::uint8_t> key);

}  // namespace platform::keyring
