// Whether this machine offers the presence credentials that the vault lock is built on.
#pragma once

namespace vault {

// Asks the system each time: the credential store can be used and a presence prompt can be shown.
bool hello_is_supported();

// The same, asked once per process and kept: the answer the vault status reports.
bool hello_is_supported_cached();

}  // namespace vault
