// Where the OneDrive operations go: the sign-in and token endpoints of the identity platform, the Graph
// base, and the settings of every HTTPS client used towards them.
#pragma once

#include <string>
#include <string_view>

#include "base/https.h"

namespace services {

// The permissions asked for, in the authorization request, the code exchange and every refresh.
inline constexpr std::string_view kMicrosoftScope = "Files.Read User.Read offline_access";

struct MicrosoftEndpoints {
  std::string authorize_url;  // the "common" tenant's authorization endpoint
  std::string token_url;      // the same tenant's token endpoint
  std::string graph_base;     // Graph v1.0, no trailing slash
  // Every Graph client refuses non-HTTPS addresses, and a redirect to one is refused.
  bool https_only = true;
};

// Built afresh wherever it is needed. Test builds take the origins of the identity platform and of
// Graph from BRIMLA_TEST_MICROSOFT_LOGIN_ORIGIN and BRIMLA_TEST_MICROSOFT_GRAPH_ORIGIN when they are set.
MicrosoftEndpoints microsoft_endpoints();

// `graph_base` with any trailing "/" removed: what every Graph request URL begins with.
std::string graph_root(const MicrosoftEndpoints& endpoints);

// A client for one operation towards Microsoft: the cloud User-Agent, 30 seconds per request, HTTPS
// only, following at most `max_redirects` redirects (0: none, the 3xx answer is the response).
base::HttpsClient microsoft_http_client(int max_redirects);

// The header value "Bearer {token}"; the caller zeroes it with the request.
std::string bearer(std::string_view token);

}  // namespace services
