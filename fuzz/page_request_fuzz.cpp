// Request paths come from the page: any bytes must give the named file, a fallback, or nothing, and the
// answer must always carry the origin header.
#include <cstdlib>
#include <string_view>

#include "brimla_pages.h"
#include "shell/content_policy.h"
#include "shell/page_server.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string policy = shell::content_security_policy();
  std::string_view path(reinterpret_cast<const char*>(data), size);
  auto response = shell::serve_page(brimla_pages::page_tables(), policy, path);
  if (response &&
      (response->headers.empty() || response->headers.back().first != "Access-Control-Allow-Origin")) {
    std::abort();
  }
  return 0;
}
