#include "shell/webview_policies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

TEST(WebViewPolicies, ValueNamesThatApplyToThisProgram) {
  struct Case {
    std::string value_name;
    bool finding;
  };
  for (const auto& c : std::initializer_list<Case>{{"*", true},
                                                   {"brimla", true},
                                                   {"BRIMLA", true},
                                                   {"bRiMlA", true},
                                                   {"ai.brimla.windows", true},
                                                   {"AI.Brimla.WINDOWS", true},
                                                   {"**", false},
                                                   {"brimla2", false},
                                                   {"brimla.exe", false},
                                                   {"brim", false},
                                                   {"other.exe", false},
                                                   {"ai.brimla.windows.x", false},
                                                   {std::string(600, '*'), false}}) {
    EXPECT_EQ(is_policy_finding(c.value_name, "brimla"), c.finding) << c.value_name;
  }
  // Only ASCII letters fold: other letters must match as they are.
  EXPECT_TRUE(is_policy_finding("BRÏMLA", "brÏmla"));
  EXPECT_FALSE(is_policy_finding("BRÏMLA", "brïmla"));
  // Names are compared as text: stray bytes read as replacement characters on both sides.
  EXPECT_TRUE(is_policy_finding("br\xffmla", "br\xfemla"));
  EXPECT_TRUE(is_policy_finding("br\xef\xbf\xbdmla", "br\xfemla"));
  EXPECT_FALSE(is_policy_finding("br\xffmla", "brimla"));
  // Names of 512 UTF-16 units or more are never read; a character beyond U+FFFF takes two.
  std::string emoji = "\xF0\x9F\x98\x80";
  auto repeat = [](const std::string& piece, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += piece;
    return text;
  };
  EXPECT_TRUE(is_policy_finding(std::string(511, 'a'), std::string(511, 'a')));
  EXPECT_FALSE(is_policy_finding(std::string(512, 'a'), std::string(512, 'a')));
  EXPECT_TRUE(is_policy_finding(repeat(emoji, 255) + "a", repeat(emoji, 255) + "a"));
  EXPECT_FALSE(is_policy_finding(repeat(emoji, 256), repeat(emoji, 256)));
  // An unknown executable name matches no value name.
  EXPECT_FALSE(is_policy_finding("brimla", ""));
}

// Both policy roots in a temporary folder.
class PolicyTree : public testing::Test {
 protected:
  fs::path user_key(std::string_view policy) const {
    return dir_.path() / "config/ai.brimla.windows/policies" / kWebView2PolicyKeyPrefix / policy;
  }
  fs::path machine_key(std::string_view policy) const {
    return dir_.path() / "machine" / kWebView2PolicyKeyPrefix / policy;
  }

  test::TempDir dir_;
  test::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  test::ScopedEnv machine_{"BRIMLA_TEST_MACHINE_POLICIES", (dir_.path() / "machine").string()};
};

TEST_F(PolicyTree, NoKeysNoFinding) {
  EXPECT_FALSE(check_webview2_policies("brimla"));
}

TEST_F(PolicyTree, KeysWithoutValuesForThisProgramAreNoFinding) {
  fs::create_directories(machine_key("UserDataFolder"));
  test::write_text(user_key("BrowserExecutableFolder") / "other.exe", "C:\\elsewhere");
  test::write_text(machine_key("ChannelSearchKind") / "msedge", "1");
  // A subkey is no value, whatever its name; and keys other than the five are not looked at.
  fs::create_directories(machine_key("ReleaseChannelPreference") / "brimla");
  test::write_text(machine_key("SomeOtherPolicy") / "*", "");
  test::write_text(dir_.path() / "machine/Software/Policies/Microsoft/Edge/brimla", "");
  EXPECT_FALSE(check_webview2_policies("brimla"));
}

TEST_F(PolicyTree, AValueNamingThisProgramInEitherRootIsAFinding) {
  test::write_text(machine_key("UserDataFolder") / "BRIMLA", "/tmp/elsewhere");
  EXPECT_TRUE(check_webview2_policies("brimla"));
  fs::remove_all(dir_.path() / "machine");
  EXPECT_FALSE(check_webview2_policies("brimla"));
  test::write_text(user_key("AdditionalBrowserArguments") / "*", "--remote-debugging-port=9222");
  EXPECT_TRUE(check_webview2_policies("brimla"));
}

TEST_F(PolicyTree, AKeyThatCannotBeOpenedIsAFinding) {
  fs::path key = machine_key("BrowserExecutableFolder");
  if (::geteuid() != 0) {
    fs::create_directories(key);
    ASSERT_EQ(::chmod(key.c_str(), 0), 0);
    EXPECT_TRUE(check_webview2_policies("brimla"));
    ::chmod(key.c_str(), 0700);
  }
  // A key that is there but is no folder cannot be opened either, for any user.
  fs::remove_all(key);
  test::write_text(key, "");
  EXPECT_TRUE(check_webview2_policies("brimla"));
}

}  // namespace
}  // namespace shell
