// The hand-off file and the command line's process id come from outside: any bytes must be refused or
// read into a value that is written out again in the form the reader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "services/google_drive/oauth_handoff.h"
#include "state/launch_mode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto pid = state::parse_process_id(text)) {
    // Only digits, after at most one "+", with the same value.
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) std::abort();
    if (std::stoull(std::string(digits)) != *pid) std::abort();
  }

  auto info = services::read_oauth_handoff_info(text);
  if (!info) return 0;
  base::Json again = base::Json::object();
  again["port"] = info->port;
  again["nonce"] = info->nonce;
  auto reread = services::read_oauth_handoff_info(base::to_json_text(again));
  if (!reread || reread->port != info->port || reread->nonce != info->nonce) std::abort();
  auto line = services::write_oauth_handoff_message({info->nonce, "x"});
  if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
  return 0;
}
