// Serving the packed page files on the internal page origin.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/context.h"
#include "shell/page_tables.h"

namespace shell {

// The key that a request path names: without a query or fragment, percent-decoded, trailing "/" removed,
// and "/index.html" for the root. The key only ever selects an entry of the fixed table, so no decoded byte
// (".." segments, "\", NUL) can reach a file outside it; such keys simply name no file.
std::string page_key(std::string_view request_path);

// Answers one request: the named file, else the key with ".html", else with "/index.html", else the
// application page "/index.html". HTML pages get fresh style nonces and their own policy, built from
// `configured_policy`. Nothing when not even the application page can be served.
std::optional<host::PageResponse> serve_page(const PageTables& tables, std::string_view configured_policy,
                                             std::string_view request_path);

}  // namespace shell
