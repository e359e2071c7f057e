/*
 * Sends a set of fields as a form and wipes their values along the way. The second function adds
 * nothing but the Microsoft client.
 */
#include "services/microsoft/token_endpoint.h"

#include "base/secure.h"
#include "services/microsoft/endpoints.h"

namespace services {

asio::awaitable<base::HttpsResult> post_token_form(base::HttpsClient client, std::string token_url,
                                                   std::vector<base::FormPair> fields) {
  base::HttpsRequest request;
  request.method = "POST";
  request.url = std::move(token_url);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = base::serialize_form_urlencoded(fields);
  // Serializing reads the values, so they can be wiped only after it. Doing so before the wait
  // keeps them from lying in memory for as long as the request takes.
  for (auto& field : fields) base::zeroize_string(field.value);
  // The request's body is zeroed by the exchange itself.
  base::HttpsResult result = co_await base::https_request(std::move(client), std::move(request));
  co_return result;
}

asio::awaitable<base::HttpsResult> post_to_token_endpoint(std::string token_url,
                                                          std::vector<base::FormPair> fields) {
  base::HttpsResult result = co_await post_token_form(microsoft_http_client(base::kDefaultMaxRedirects),
                                                      std::move(token_url), std::move(fields));
  co_return result;
}

}  // namespace services
