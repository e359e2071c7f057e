/*
 * Pins down which environment variables count as web view overrides, in three stages: the prefix
 * rule for a single name, the choice from a list of names with and without automation, and the
 * removal from the running process. The last test changes the real environment of the test
 * process, so it sets its variables through ScopedEnv objects that live until the test ends.
 */
#include "shell/webview_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace shell {
namespace {

TEST(WebViewEnvironment, Webview2PrefixIgnoresAsciiCaseAndNeedsTheUnderscore) {
  struct Case {
    const char* name;
    bool removed;
  };
  // The name must start with the nine characters of WEBVIEW2_ in any case, and nothing has to
  // follow them: webview2_ alone matches, WEBVIEW2 is one character short, and XWEBVIEW2_ has the
  // prefix in the wrong place.
  for (auto c : std::initializer_list<Case>{{"WEBVIEW2_USER_DATA_FOLDER", true},
                                            {"WeBvIeW2_x", true},
                                            {"webview2_", true},
                                            {"WEBVIEW2_", true},
                                            {"WEBVIEW2", false},
                                            {"WEBVIEW2X", false},
                                            {"WEBVIEW2-X", false},
                                            {"XWEBVIEW2_", false},
                                            {"WEBVIEW_2", false},
                                            {"", false}}) {
    EXPECT_EQ(is_webview2_env_var(c.name), c.removed) << c.name;
  }
}

TEST(WebViewEnvironment, ChoosesWebview2AndEngineOverridesOnly) {
  // Case is ignored for the WebView2 prefix only: webkit_inspector_server and jsc_useJIT are
  // passed over, while wEbViEw2_browser_executable_folder is chosen. JSCX lacks the underscore,
  // and the compositing and DMABUF switches are WebKit names that are not overrides. The last
  // entry repeats the second.
  std::vector<std::string> names = {"PATH",
                                    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                    "WEBKIT_INSPECTOR_SERVER",
                                    "WEBKIT_INSPECTOR_HTTP_SERVER",
                                    "WEBKIT_INJECTED_BUNDLE_PATH",
                                    "WEBKIT_EXEC_PATH",
                                    "webkit_inspector_server",
                                    "WEBKIT_DISABLE_COMPOSITING_MODE",
                                    "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS",
                                    "WEBKIT_FORCE_SANDBOX",
                                    "WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX",
                                    "WEBKIT_DISABLE_DMABUF_RENDERER",
                                    "JSC_useDollarVM",
                                    "JSC_configFile",
                                    "jsc_useJIT",
                                    "JSCX",
                                    "WEBVIEW2",
                                    "wEbViEw2_browser_executable_folder",
                                    "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"};
  // The result keeps the input order and the spelling of each name, and lists a repeated name
  // once, at its first place: 19 names go in and 11 come out.
  std::vector<std::string> normal = {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                                     "WEBKIT_INSPECTOR_SERVER",
                                     "WEBKIT_INSPECTOR_HTTP_SERVER",
                                     "WEBKIT_INJECTED_BUNDLE_PATH",
                                     "WEBKIT_EXEC_PATH",
                                     "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS",
                                     "WEBKIT_FORCE_SANDBOX",
                                     "WEBKIT_ENABLE_DEBUG_PERMISSIONS_IN_SANDBOX",
                                     "JSC_useDollarVM",
                                     "JSC_configFile",
                                     "wEbViEw2_browser_executable_folder"};
  EXPECT_EQ(webview_override_variables(names, /*automation=*/false), normal);

  // WebDriver reaches the browser it started through the inspector address; nothing else is kept.
  std::vector<std::string> automation = normal;
  // The HTTP inspector variable stays in the list, so automation spares exactly one name and 10
  // remain.
  std::erase(automation, "WEBKIT_INSPECTOR_SERVER");
  EXPECT_EQ(webview_override_variables(names, /*automation=*/true), automation);
}

TEST(WebViewEnvironment, RemovesTheVariablesFromThisProcess) {
  test::ScopedEnv mixed("WeBvIeW2_BrimlaTest", "1");
  // This variable and the compositing one below are the controls: they are set like the others but
  // must survive the call.
  test::ScopedEnv no_underscore("WEBVIEW2BrimlaTest", "1");
  test::ScopedEnv inspector("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9");
  test::ScopedEnv bundle("WEBKIT_INJECTED_BUNDLE_PATH", "/tmp/evil");
  test::ScopedEnv rendering("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  test::ScopedEnv sandbox("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
  test::ScopedEnv script_engine("JSC_useDollarVM", "1");
  ASSERT_TRUE(remove_webview_overrides(/*automation=*/false));
  // getenv gives null only for a variable that is not set; an empty value would give a pointer to
  // an empty string. These checks therefore prove removal, not blanking.
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"), nullptr);
  EXPECT_EQ(std::getenv("JSC_useDollarVM"), nullptr);
  EXPECT_EQ(std::getenv("WeBvIeW2_BrimlaTest"), nullptr);
  EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER"), nullptr);
  EXPECT_EQ(std::getenv("WEBKIT_INJECTED_BUNDLE_PATH"), nullptr);
  EXPECT_NE(std::getenv("WEBVIEW2BrimlaTest"), nullptr);
  EXPECT_NE(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr);
}

}  // namespace
}  // namespace shell
