#include "services/google_drive/oauth_handoff.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace services {
namespace {

TEST(OAuthHandoffInfo, ReadsEitherRecordFormAndRefusesEverythingElse) {
  struct Case {
    const char* json;
    std::optional<std::uint16_t> port;  // nothing: an error is expected
    const char* nonce = "";
  };
  for (auto c : std::initializer_list<Case>{
           {R"({"port":4711,"nonce":"abc"})", 4711, "abc"},
           {R"({"nonce":"abc","port":4711})", 4711, "abc"},
           {R"( {"port":1,"nonce":"n","extra":{"deep":[1,2]},"more":null} )", 1, "n"},
           {R"([65535,"n"])", 65535, "n"},
           {R"({"port":0,"nonce":""})", 0, ""},
           {"\t\n{\"port\":2,\"nonce\":\"n\"}\r\n", 2, "n"},
           {R"({"port":1})", std::nullopt},
           {R"({"nonce":"n"})", std::nullopt},
           {R"({"port":1,"nonce":"n","port":2})", std::nullopt},
           {R"({"port":1,"nonce":"n","nonce":"m"})", std::nullopt},
           {R"({"port":65536,"nonce":"n"})", std::nullopt},
           {R"({"port":-1,"nonce":"n"})", std::nullopt},
           {R"({"port":1.5,"nonce":"n"})", std::nullopt},
           {R"({"port":80.0,"nonce":"n"})", std::nullopt},
           {R"({"port":"80","nonce":"n"})", std::nullopt},
           {R"({"port":true,"nonce":"n"})", std::nullopt},
           {R"({"port":null,"nonce":"n"})", std::nullopt},
           {R"({"port":1,"nonce":5})", std::nullopt},
           {R"([1])", std::nullopt},
           {R"([1,"n","x"])", std::nullopt},
           {R"(["n",1])", std::nullopt},
           {R"("text")", std::nullopt},
           {R"({"port":1,"nonce":"n"} x)", std::nullopt},
           {R"({"port":1,"nonce":"n"}{})", std::nullopt},
           {R"({"port":1,"nonce":"n")", std::nullopt},
           {"", std::nullopt},
       }) {
    auto info = read_oauth_handoff_info(c.json);
    if (!c.port) {
      EXPECT_FALSE(info) << c.json;
      continue;
    }
    ASSERT_TRUE(info) << c.json << ": " << info.error();
    EXPECT_EQ(info->port, *c.port) << c.json;
    EXPECT_EQ(info->nonce, c.nonce) << c.json;
  }
}

TEST(OAuthHandoffInfo, ErrorsNameWhatIsWrong) {
  EXPECT_EQ(read_oauth_handoff_info(R"({"port":1})").error(), "missing field `nonce`");
  EXPECT_EQ(read_oauth_handoff_info(R"({"port":1,"port":2,"nonce":"n"})").error(), "duplicate field `port`");
  EXPECT_EQ(read_oauth_handoff_info(R"({"port":70000,"nonce":"n"})").error(),
            "invalid value: integer `70000`, expected u16");
}

TEST(OAuthHandoffMessage, IsOneCompactLineWithNonceFirst) {
  EXPECT_EQ(write_oauth_handoff_message({"n0nce", "brimla-oauth:/cb?code=4/x&state=\"q\""}),
            "{\"nonce\":\"n0nce\",\"url\":\"brimla-oauth:/cb?code=4/x&state=\\\"q\\\"\"}\n");
  // Bytes that are not UTF-8 cannot appear in the JSON line; they become replacement characters.
  EXPECT_EQ(write_oauth_handoff_message({"n", "a\xff"}), "{\"nonce\":\"n\",\"url\":\"a\xEF\xBF\xBD\"}\n");
}

TEST(OAuthHandoffPath, LiesInTheLocalDataFolder) {
  test::ScopedEnv local("LOCALAPPDATA", "/tmp/brimla-local");
  auto path = oauth_handoff_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/tmp/brimla-local/ai.brimla.windows/google-oauth-handoff.json");
}

}  // namespace
}  // namespace services
