// The vault's own files in the secret store, as erasing the vault removes them.
#pragma once

#include <filesystem>

namespace vault {

// Removes from the store folder the item files of both vault items, the temporary twins their
// interrupted writes left ("<item>.<anything>.tmp", taken under the store's lock), and the markers
// "vault-created" and "created".
void remove_vault_files(const std::filesystem::path& store_folder);

// Deletes the presence credential that the sealed key names, when there is a sealed key that parses.
void delete_credential_of_sealed_key();

}  // namespace vault
