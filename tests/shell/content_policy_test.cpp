/*
 * Checks the two stages of a page's content security policy: the general text built from the
 * deployment's hosts, and the version for one page, which adds nonces to `style-src` and hashes to
 * `script-src`. Expected hosts come from the deployment constants, so a changed host needs no edit
 * here, while a moved or renamed directive does.
 */
#include "shell/content_policy.h"

#include <gtest/gtest.h>

#include "deployment_settings.h"

namespace shell {
namespace {

// Cuts the policy at each `; ` and keeps what stands before the first space. A directive without a
// value has no space, so `find` gives `npos` and `substr` keeps the whole of it, as with
// `upgrade-insecure-requests`.
std::vector<std::string> directive_names(std::string_view policy) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < policy.size()) {
    std::size_t end = policy.find("; ", i);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view d = policy.substr(i, end - i);
    names.emplace_back(d.substr(0, d.find(' ')));
    // Steps over the two characters of the separator; after the last directive this lands past the
    // end and stops the loop.
    i = end + 2;
  }
  return names;
}

TEST(ContentSecurityPolicy, ListsTheDirectivesInOrderWithTheDeploymentHosts) {
  std::string policy = content_security_policy();
  EXPECT_EQ(directive_names(policy),
            (std::vector<std::string>{"default-src", "script-src", "style-src", "img-src", "font-src",
                                      "connect-src", "worker-src", "child-src", "frame-src", "media-src",
                                      "frame-ancestors", "base-uri", "form-action", "object-src",
                                      "upgrade-insecure-requests"}));
  const std::string api(deployment::kApiOrigin);
  // Each piece includes the closing separator, so a source appended to its last directive would
  // break the match.
  for (const std::string& part :
       {std::string("script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "),
        "img-src 'self' data: blob: https://" + std::string(deployment::kImageHost) + " https://" +
            std::string(deployment::kStaticHosts) + " " + api + "; ",
        "connect-src 'self' ipc: " + api + " https://" + std::string(deployment::kStatusHost) + "; ",
        "frame-src https://" + std::string(deployment::kSiteHost) + "/trailer-frame; ",
        "frame-ancestors 'none'; base-uri 'self'; form-action 'self' " + api + "; object-src 'none'; "}) {
    EXPECT_NE(policy.find(part), std::string::npos) << part << "\nin: " << policy;
  }
  EXPECT_TRUE(policy.starts_with("default-src 'self'; "));
  EXPECT_TRUE(policy.ends_with("; upgrade-insecure-requests"));
}

// `'self'` goes after the sources already present, and only when it is missing. A directive that
// is absent is appended, `style-src` before `script-src`, and `style-src-elem` does not count as
// `style-src`.
TEST(PagePolicy, AddsSelfWhenMissingThenTheNoncesAndHashes) {
  std::vector<std::string> nonces = {"12", "345"};
  std::vector<std::string_view> hashes = {"'sha256-A='", "'sha256-B='"};
  struct Case {
    const char* configured;
    const char* expected;
  };
  for (auto c : std::initializer_list<Case>{
           {"default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'",
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-A=' 'sha256-B='; "
            "style-src 'self' 'unsafe-inline' 'nonce-12' 'nonce-345'"},
           {"script-src 'wasm-unsafe-eval'; style-src 'unsafe-inline'; img-src data:",
            "script-src 'wasm-unsafe-eval' 'self' 'sha256-A=' 'sha256-B='; "
            "style-src 'unsafe-inline' 'self' 'nonce-12' 'nonce-345'; img-src data:"},
           {"script-src; style-src-elem 'none'",
            "script-src 'self' 'sha256-A=' 'sha256-B='; style-src-elem 'none'; "
            "style-src 'self' 'nonce-12' 'nonce-345'"},
           {"default-src 'none'",
            "default-src 'none'; style-src 'self' 'nonce-12' 'nonce-345'; "
            "script-src 'self' 'sha256-A=' 'sha256-B='"},
       }) {
    EXPECT_EQ(page_policy(c.configured, nonces, hashes), c.expected) << c.configured;
  }
  // With nothing to add, a policy that already has `'self'` comes back unchanged.
  EXPECT_EQ(page_policy("style-src 'self'; script-src 'self'", {}, {}),
            "style-src 'self'; script-src 'self'");
}

}  // namespace
}  // namespace shell
