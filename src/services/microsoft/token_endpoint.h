// Requests to the identity platform's token endpoint: the code exchange of a sign-in and each refresh.
#pragma once

#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/https.h"
#include "base/url.h"

namespace services {

// POSTs `fields` as an application/x-www-form-urlencoded body to `token_url` with `client`. The field
// values and the body are zeroed afterwards: they carry codes, verifiers and refresh tokens.
asio::awaitable<base::HttpsResult> post_token_form(base::HttpsClient client, std::string token_url,
                                                   std::vector<base::FormPair> fields);

// The same with a Microsoft client that follows at most 10 redirects.
asio::awaitable<base::HttpsResult> post_to_token_endpoint(std::string token_url,
                                                          std::vector<base::FormPair> fields);

}  // namespace services
