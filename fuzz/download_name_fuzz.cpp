// The name of a saved download comes from the page: whatever it is, the cleaned name (and every
// numbered form of it) must be one plain entry of the Downloads folder.
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/utf8.h"
#include "services/downloads.h"

namespace {

void check_entry_name(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '.') std::abort();
  if (name.find_first_of(std::string_view("/\\\0:", 4)) != std::string::npos) std::abort();
  if (!base::is_valid_utf8(name)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string name = services::clean_download_name(text);
  check_entry_name(name);
  if (base::characters_of(name).size() > services::kMaxDownloadNameCharacters) std::abort();
  for (char32_t c : base::characters_of(name)) {
    if (base::is_control_character(c)) std::abort();
  }
  check_entry_name(services::numbered_download_name(name, 2));
  const std::string last = services::numbered_download_name(name, services::kLastDownloadNumber);
  check_entry_name(last);
  if (last.size() > services::kMaxFileNameBytes) std::abort();
  return 0;
}
