// The service's token replies and the stored identity record, read from arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vault/install.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vault::read_issued(text);
  if (auto stored = vault::read_stored(text)) {
    // A valid identity survives its own round trip.
    auto again = vault::read_stored(vault::write_stored(*stored));
    if (!again || again->install_id != stored->install_id || again->secret != stored->secret)
      __builtin_trap();
  }
  return 0;
}
