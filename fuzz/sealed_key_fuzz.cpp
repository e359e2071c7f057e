// Sealed vault keys as read back from the store: a record is either refused or encodes back to exactly
// the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vault/sealed_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto record = vault::parse_sealed_key(bytes);
  if (!record) return 0;
  auto again = vault::encode_sealed_key(*record);
  if (!again || !std::equal(bytes.begin(), bytes.end(), again->begin(), again->end())) std::abort();
  return 0;
}
