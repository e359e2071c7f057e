// Version texts arrive in update manifests; reading must never fail on any bytes, and what it accepts must
// print back to the same text.
#include <cstdlib>
#include <string>

#include "base/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto version = base::parse_semver(text);
  if (!version) return 0;
  std::string again = std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                      std::to_string(version->patch);
  if (!version->pre_release.empty()) again += "-" + version->pre_release;
  if (!version->build.empty()) again += "+" + version->build;
  if (again != text) std::abort();
  return 0;
}
