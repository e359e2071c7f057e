// The download server's answers are outside input: the manifest, the signature file it carries and the
// trusted comment inside it. Reading them must never fail on any bytes; an offered release is always
// newer than the running version; a signature file never verifies over data that was not signed with
// the key (the key here has no known secret, so nothing may verify at all).
//
// The first byte chooses the reader, the rest is its input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/semver.h"
#include "platform/minisign.h"
#include "services/update_checker.h"
#include "shell/updater.h"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (data[0] % 4) {
    case 0: {
      auto read = services::read_update_manifest(text, "1.1.2");
      if (read && read->has_value()) {
        auto offered = base::parse_semver((*read)->version);
        require(offered && base::compare_semver(*offered, *base::parse_semver("1.1.2")) > 0,
                "a release that is not newer was offered");
        (void)shell::system_version_allows((*read)->manifest, std::string(text));
      }
      break;
    }
    case 1: {
      platform::MinisignPublicKey key;
      key.key_id = {1, 2, 3, 4, 5, 6, 7, 8};
      key.key.fill(0x42);
      auto verified = platform::verify_minisign(key, text, rest.first(rest.size() / 2));
      require(!verified.has_value(), "a signature verified under a key nobody holds");
      break;
    }
    case 2:
      (void)platform::parse_minisign_public_key(text);
      break;
    default: {
      const std::size_t tab = text.find('\n');
      (void)services::trusted_comment_allows(text.substr(0, tab),
                                             tab == std::string_view::npos ? "" : text.substr(tab + 1));
      (void)services::plist_product_version(text);
      break;
    }
  }
  return 0;
}
