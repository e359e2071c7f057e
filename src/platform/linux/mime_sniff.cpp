#include "platform/mime_sniff.h"

#include <magic.h>

#include <mutex>

namespace platform {
namespace {

// One cookie for the process: loading the compiled database costs milliseconds and a few megabytes, and a
// cookie keeps per-call state, so calls on it take turns.
struct Sniffer {
  magic_t cookie = nullptr;
  std::mutex mutex;

  Sniffer() {
    // Compressed data is not opened: only the leading bytes of the file itself count.
    cookie = magic_open(MAGIC_MIME_TYPE | MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_TAR);
    if (cookie != nullptr && magic_load(cookie, nullptr) != 0) {
      magic_close(cookie);
      cookie = nullptr;
    }
  }
};

// Never destroyed: a call may still be running on another thread while the process exits.
Sniffer& sniffer() {
  static Sniffer* instance = new Sniffer;
  return *instance;
}

}  // namespace

std::optional<std::string> sniff_mime_type(std::span<const std::uint8_t> bytes) {
  Sniffer& s = sniffer();
  if (s.cookie == nullptr) return std::nullopt;
  std::lock_guard lock(s.mutex);
  static const std::uint8_t kNothing = 0;
  const void* data = bytes.empty() ? &kNothing : bytes.data();
  const char* answer = magic_buffer(s.cookie, data, bytes.size());
  if (answer == nullptr || *answer == '\0') return std::nullopt;
  return std::string(answer);
}

}  // namespace platform
