// Erasing the vault: the key items and their leftovers, the markers, the cloud sign-ins, the key in
// memory and the lock setting. Nothing else the store keeps is touched.
#pragma once

namespace shell {

// Never fails: each step ignores its own failure and the next one runs.
void vault_erase();

}  // namespace shell
