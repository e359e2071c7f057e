/*
 * Builds the login and Graph addresses from two origins and supplies the client settings and the
 * bearer header for requests to them. Nothing is cached, so in test builds a changed environment
 * variable takes effect at the next call.
 */
#include "services/microsoft/endpoints.h"

#include <cstdlib>

namespace services {
namespace {

constexpr std::string_view kLoginOrigin = "https://login.microsoftonline.com";
constexpr std::string_view kGraphOrigin = "https://graph.microsoft.com";

// An empty variable counts as unset. Outside test builds the parameter is not read, hence the
// attribute.
std::string origin_of(std::string_view built_in, [[maybe_unused]] const char* test_variable) {
#ifdef BRIMLA_TESTING
  if (const char* value = std::getenv(test_variable); value != nullptr && value[0] != '\0') return value;
#endif
  return std::string(built_in);
}

}  // namespace

MicrosoftEndpoints microsoft_endpoints() {
  const std::string login = origin_of(kLoginOrigin, "BRIMLA_TEST_MICROSOFT_LOGIN_ORIGIN");
  const std::string graph = origin_of(kGraphOrigin, "BRIMLA_TEST_MICROSOFT_GRAPH_ORIGIN");
  MicrosoftEndpoints endpoints;
  endpoints.authorize_url = login + "/common/oauth2/v2.0/authorize";
  endpoints.token_url = login + "/common/oauth2/v2.0/token";
  endpoints.graph_base = graph + "/v1.0";
  endpoints.https_only = true;
  return endpoints;
}

std::string graph_root(const MicrosoftEndpoints& endpoints) {
  // Any number of trailing slashes goes, so callers can append a path that begins with "/" without
  // doubling it.
  std::string_view base = endpoints.graph_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

base::HttpsClient microsoft_http_client(int max_redirects) {
  base::HttpsClient client;
  client.user_agent = std::string(base::kCloudUserAgent);
  client.timeout = base::kDefaultHttpsTimeout;
  client.max_redirects = max_redirects;
  return client;
}

std::string bearer(std::string_view token) {
  std::string value;
  // 7 is the length of "Bearer ", so the value is built in one allocation.
  value.reserve(7 + token.size());
  value.append("Bearer ").append(token);
  return value;
}

}  // namespace services
