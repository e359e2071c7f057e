// Secret item records as read back from disk: a record is either refused or holds a value that encodes
// back to exactly the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "vault/keychain.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> record(data, size);
  auto value = vault::KeychainRecord::decode(record);
  if (!value) return 0;
  auto again = vault::KeychainRecord::encode(std::span(value->data(), value->size()));
  if (again.size() != size || !std::equal(record.begin(), record.end(), again.data())) std::abort();
  return 0;
}
