// Erasing the vault: the key items and their leftovers, the markers, the cloud sign-ins, the key in
// memory and the lock setting. Nothing else the store keeps is touched.
#pragma once

#include <filesystem>

namespace vault {

// Never fails: each step ignores its own failure and the next one runs.
void vault_erase();

// Removes from the store folder the item files of both vault items, the temporary twins their
// interrupted writes left ("<item>.<anything>.tmp", taken under the store's lock), and the markers
// "vault-created" and "created".
void remove_vault_files(const std::filesystem::path& store_folder);

// Deletes the presence credential that the sealed key names, when there is a sealed key that parses.
void delete_credential_of_sealed_key();

}  // namespace vault
