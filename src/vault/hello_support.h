// Whether this machine offers the user-presence credentials that the vault lock is built on.
#pragma once

namespace vault {

// Asks the system each time. This build has no presence credentials yet, so it answers false.
bool hello_is_supported();

// The same, asked once per process and kept: the answer the vault status reports.
bool hello_is_supported_cached();

}  // namespace vault
