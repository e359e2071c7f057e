/*
 * Checks the assembled application context: its identity and updater values, the pages it serves
 * and its access check. Two tests pass in a table of test pages, so that a served body can be
 * compared with a fixture; the last one uses the built-in pages.
 */
#include "shell/context.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "brimla_test_pages.h"
#include "deployment_settings.h"
#include "shell/content_policy.h"

namespace shell {
namespace {

TEST(GeneratedContext, DescribesTheApplication) {
  AppContext context = generated_context(brimla_test_pages::page_tables());
  EXPECT_EQ(context.host.identifier, "ai.brimla.windows");
  EXPECT_EQ(context.host.product_name, "Brimla");
  EXPECT_EQ(context.host.version, "1.1.2");
  EXPECT_EQ(context.main_binary_name, "Brimla");
  EXPECT_EQ(context.package.product_name, "Brimla");
  EXPECT_EQ(context.package.version, "1.1.2");
  EXPECT_EQ(context.package.description, "Brimla for Mac");
  // The package identifier differs from the host identifier above, so one cannot stand in for the
  // other.
  EXPECT_EQ(context.package.identifier, "brimla-mac");
  EXPECT_TRUE(context.package.authors.empty());
  EXPECT_EQ(context.content_security_policy, content_security_policy());
  EXPECT_EQ(context.updater.endpoints,
            std::vector<std::string>{std::string(deployment::kDownloadServer) + "/win/stable/latest.json"});
  EXPECT_EQ(context.updater.pubkey, deployment::kUpdatePublicKey);
  EXPECT_EQ(context.updater.windows_install_mode, "passive");
}

TEST(GeneratedContext, ServesItsPagesAndChecksAccess) {
  AppContext context = generated_context(brimla_test_pages::page_tables());
  // Both members are called below, so the test stops here if either is unset.
  ASSERT_TRUE(context.host.serve_page && context.host.is_allowed);
  // `/app` is answered with the contents of `index.html`, compared byte for byte with the fixture.
  auto page = context.host.serve_page("/app");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->body,
            base::read_file(std::string(BRIMLA_SOURCE_DIR) + "/tests/fixtures/pages/index.html").value());
  // Command and window are the same in both checks, so the origin decides: sharing the host
  // `localhost` is not enough when the scheme differs.
  EXPECT_TRUE(context.host.is_allowed("vault_seal", "main", "brimla://localhost"));
  EXPECT_FALSE(context.host.is_allowed("vault_seal", "main", "https://localhost"));
}

TEST(GeneratedContext, TheBuiltInPagesHoldTheApplicationPage) {
  AppContext context = generated_context();
  auto page = context.host.serve_page("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  // `front()` needs a header to exist. The next check also fixes the policy as the first header.
  ASSERT_FALSE(page->headers.empty());
  EXPECT_EQ(page->headers.front().first, "Content-Security-Policy");
}

}  // namespace
}  // namespace shell
