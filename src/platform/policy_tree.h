// The policy tree: administrator and user settings that other programs' policies are kept in. A key is
// a folder; the names of the files in it are the key's value names.
//   machine-wide: /etc/ai.brimla.windows/policies/<key path>
//   per user:     $XDG_CONFIG_HOME/ai.brimla.windows/policies/<key path>
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

enum class PolicyRoot : unsigned char { current_user, local_machine };

// The folder that stands for a root; nothing when the user's configuration folder is unknown (then
// there is no per-user tree). Test builds take the machine-wide folder from $BRIMLA_TEST_MACHINE_POLICIES
// when it is set and absolute; release builds read no such variable.
std::optional<std::filesystem::path> policy_root_folder(PolicyRoot root);

struct PolicyValueNames {
  std::vector<std::string> names;
  // False when listing stopped on an error: `names` then holds what was read before it.
  bool complete = true;
};

// The value names of the key at `key_path` ("Software/Policies/..."), in listing order; subkeys are not
// values. Nothing when the key does not exist; an error when it exists but cannot be opened for reading.
std::expected<std::optional<PolicyValueNames>, std::error_code> read_policy_value_names(
    PolicyRoot root, std::string_view key_path);

// The same under a given root folder.
std::expected<std::optional<PolicyValueNames>, std::error_code> read_policy_value_names_in(
    const std::filesystem::path& root_folder, std::string_view key_path);

}  // namespace platform
