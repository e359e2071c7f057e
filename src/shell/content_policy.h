// The content-security policy of the page files.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace shell {

// The configured policy: the directives in their fixed order, separated by "; ", with the hosts of the
// deployment settings.
std::string content_security_policy();

// The policy sent with one HTML page: `configured` with 'self' and a 'nonce-<n>' source per nonce added to
// style-src, and 'self' and the page's hash sources added to script-src. 'self' is added only when missing;
// a directive that `configured` lacks is appended.
std::string page_policy(std::string_view configured, std::span<const std::string> style_nonces,
                        std::span<const std::string_view> script_hashes);

}  // namespace shell
