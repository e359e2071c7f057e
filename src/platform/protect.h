// Data protection for the current user: bytes sealed here open only for the same user on the same
// machine, and only with the same entropy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "base/secure.h"

namespace platform {

// Seals `plain` for the current user; `entropy` must be given again to open it. Nothing when the user's
// protection key cannot be had.
std::optional<base::SecretBytes> protect_for_user(std::span<const std::uint8_t> plain,
                                                  std::span<const std::uint8_t> entropy);
// Opens what protect_for_user sealed. Nothing when the key is missing, the entropy differs or the sealed
// bytes were changed in any way.
std::optional<base::SecretBytes> unprotect_for_user(std::span<const std::uint8_t> sealed,
                                                    std::span<const std::uint8_t> entropy);

// The owner-only folder that records where the protection key is kept, and holds the key itself when no
// keyring service keeps it: beside the application's local data, outside every folder that the shell
// lists or clears. Nothing when the local data folder is unknown.
std::optional<std::filesystem::path> protection_key_folder();

}  // namespace platform
