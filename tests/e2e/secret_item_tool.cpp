// Test builds only: reads or writes one secret item through the application's own store, so that an
// end-to-end test can see the vault key (to look for it on disk) and arrange items.
//   brimla_secret_item get NAME        prints the value as lower-case hex, or "absent"
//   brimla_secret_item set NAME HEX    stores the value
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "vault/keychain.h"

int main(int argc, char** argv) {
  if (argc >= 3 && std::string_view(argv[1]) == "get") {
    auto read = vault::keychain_get(argv[2]);
    if (read.absent()) return std::puts("absent") < 0;
    if (!read.present()) return 2;
    for (std::size_t i = 0; i < read.value.size(); ++i) std::printf("%02x", read.value[i]);
    std::printf("\n");
    return 0;
  }
  if (argc >= 4 && std::string_view(argv[1]) == "set") {
    const std::string_view hex(argv[3]);
    std::vector<std::uint8_t> value;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      value.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return vault::keychain_set(argv[2], value) ? 0 : 2;
  }
  std::fputs("usage: brimla_secret_item get NAME | set NAME HEX\n", stderr);
  return 64;
}
