/*
 * Checks how a user's profile is fetched from Microsoft Graph and turned into a JSON answer with a
 * name and an inline photo. The name cleaning is tested alone; the fixture tests run
 * microsoft_profile against a scripted server, with a token ready in a fake store. They script
 * both replies first, then run the task and compare its answer. The two lookups differ in weight:
 * an unusable name reply fails the whole answer, while an unusable photo is merely left out,
 * unless it was refused with 401.
 */
#include <initializer_list>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "services/microsoft/profile.h"
#include "support/microsoft_fakes.h"
#include "support/run_task.h"

namespace services {
namespace {

using test::Reply;

// A run of blanks and control characters of whatever mix becomes one space, and runs at the ends
// vanish. A text with nothing else in it gives nullopt rather than an empty name, which lets the
// caller fall back to other fields.
TEST(CleanProfileName, FoldsSeparatorsAndCutsAt80Characters) {
  struct Case {
    std::string text;
    std::optional<std::string> name;
  };
  for (const auto& c : std::initializer_list<Case>{
           {" \t Ada \n\r  Lovelace\t ", "Ada Lovelace"},
           {"Ada\u00A0\u2003Lovelace", "Ada Lovelace"},
           {"Ada\x01\x7F\u0085Byron", "Ada Byron"},
           {"Zoë", "Zoë"},
           {" \t\n", std::nullopt},
           {"", std::nullopt},
           {std::string(100, 'a'), std::string(80, 'a')},
       }) {
    EXPECT_EQ(clean_profile_name(c.text), c.name) << c.text;
  }
  // Characters, not bytes: two-byte letters are kept whole.
  std::string long_umlauts;
  for (int i = 0; i < 90; ++i) long_umlauts += "ö";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "ö";
  EXPECT_EQ(clean_profile_name(long_umlauts), eighty);
  // The cut comes after the trimming and is not followed by another: 79 letters and the space make
  // 80 characters, so the b goes and the space stays at the end.
  EXPECT_EQ(clean_profile_name(std::string(79, 'a') + " b"), std::string(79, 'a') + " ");
}

class ProfileTest : public testing::Test {
 protected:
  // With a fresh token no refresh is needed, so the server sees only the profile requests.
  ProfileTest() { store.put_fresh("at"); }

  // Flattens the result into one string, "ok " with the JSON or "error " with the error name, so
  // that both kinds compare alike.
  std::string profile() { return test::outcome(test::run_task(microsoft_profile(store))); }

  void script(Reply me, Reply photo) {
    server.http().on(test::MicrosoftServer::graph("/me"), std::move(me));
    server.http().on(test::MicrosoftServer::graph("/me/photo/$value"), std::move(photo));
  }

  static Reply photo(std::string bytes, std::string type) {
    Reply reply;
    reply.headers = {{"Content-Type", std::move(type)}};
    reply.body = std::move(bytes);
    return reply;
  }

  test::MicrosoftServer server;
  test::FakeMicrosoftAuthStore store;
};

TEST_F(ProfileTest, AnswersTheCleanedNameAndThePhoto) {
  script(Reply::json(R"({"displayName":" Ada\n\tLovelace ","givenName":"x","surname":"y"})"),
         photo("\x89PNG", "image/png"));
  // The four photo bytes 89 50 4E 47 encode to eight characters: three bytes fill the first four,
  // and the last byte gives "Rw" and two padding signs.
  EXPECT_EQ(profile(), R"(ok {"name":"Ada Lovelace","photoBase64":"iVBORw==","photoMime":"image/png"})");
  auto sent = server.http().requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v1.0/me?$select=displayName,givenName,surname");
  EXPECT_EQ(sent[1].target, "/v1.0/me/photo/$value");
  for (const auto& request : sent) EXPECT_EQ(*request.header("authorization"), "Bearer at");
}

// A display name that is null, or blank once cleaned, counts as missing. The other two parts are
// then joined with a space, or one stands alone. With none of them the name is JSON null, and the
// answer is still ok.
TEST_F(ProfileTest, NameFallsBackToGivenNameAndSurname) {
  struct Case {
    const char* me;
    const char* name;  // JSON
  };
  for (auto c : std::initializer_list<Case>{
           {R"({"displayName":"  ","givenName":"Ada"})", R"("Ada")"},
           {R"({"displayName":null,"givenName":"Ada","surname":"Lovelace"})", R"("Ada Lovelace")"},
           {R"({"surname":"Lovelace","extra":[1]})", R"("Lovelace")"},
           {R"({})", "null"},
       }) {
    script(Reply::json(c.me), Reply::json("{}", 404));
    EXPECT_EQ(profile(), fmt::format(R"(ok {{"name":{},"photoBase64":null,"photoMime":null}})", c.name))
        << c.me;
  }
}

// The limit is 2 MiB, 2 * 1024 * 1024 = 2,097,152 bytes, and a photo of exactly that size still
// fits. The type is compared without case, blanks or parameters, and the answer carries the
// reduced form. In each row the name must survive whatever happens to the photo.
TEST_F(ProfileTest, ThePhotoIsLeftOutUnlessItFits) {
  const std::string at_limit(2'097'152, 'p');
  struct Case {
    const char* name;
    Reply photo;
    std::optional<std::string> mime;  // nothing: no photo
  };
  Reply unannounced = photo(std::string(2'097'153, 'p'), "image/jpeg");
  // With no announced length, the excess can be noticed only by counting the bytes of the body as
  // they arrive.
  unannounced.no_length = true;
  Reply untyped = Reply::text("x");
  untyped.headers.clear();
  for (const auto& c : std::initializer_list<Case>{
           {"at the limit", photo(at_limit, "image/webp"), "image/webp"},
           {"capitals and a parameter", photo("x", " IMAGE/JPEG ; q=1"), "image/jpeg"},
           {"over the limit", photo(std::string(2'097'153, 'p'), "image/jpeg"), std::nullopt},
           {"over the limit, no length", unannounced, std::nullopt},
           {"GIF", photo("GIF89a", "image/gif"), std::nullopt},
           {"no type", untyped, std::nullopt},
           {"empty", photo("", "image/png"), std::nullopt},
           {"no photo set", Reply::json("{}", 404), std::nullopt},
           {"server error", Reply::json("{}", 500), std::nullopt},
       }) {
    script(Reply::json(R"({"displayName":"Ada"})"), c.photo);
    auto answer = test::run_task(microsoft_profile(store));
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    auto parsed = base::parse_json(*answer);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ((*parsed)["name"], "Ada") << c.name;
    if (!c.mime) {
      EXPECT_TRUE((*parsed)["photoBase64"].is_null()) << c.name;
      EXPECT_TRUE((*parsed)["photoMime"].is_null()) << c.name;
      continue;
    }
    EXPECT_EQ((*parsed)["photoMime"], *c.mime) << c.name;
    // Base64 writes four characters for each started group of three bytes: one byte gives 4 * (3 /
    // 3) = 4, and 2,097,152 bytes give 4 * 699,051 = 2,796,204.
    EXPECT_EQ((*parsed)["photoBase64"].get<std::string>().size(), 4 * ((c.photo.body.size() + 2) / 3))
        << c.name;
  }
}

// A 401 means "expired" from either request, even when the name was already read. Other refusals
// of the name carry their status, while a successful reply with a field of the wrong type gives
// the bare "profile_failed".
TEST_F(ProfileTest, MapsFailures) {
  struct Case {
    Reply me;
    Reply photo;
    std::string answer;
  };
  for (const auto& c : std::initializer_list<Case>{
           {Reply::json("{}", 401), Reply::json("{}", 404), "error expired"},
           {Reply::json("{}", 403), Reply::json("{}", 404), "error profile_failed:403"},
           {Reply::json(R"({"displayName":7})"), Reply::json("{}", 404), "error profile_failed"},
           {Reply::json(R"({"displayName":"Ada"})"), Reply::json("{}", 401), "error expired"},
       }) {
    script(c.me, c.photo);
    EXPECT_EQ(profile(), c.answer);
  }
  store.remove();
  EXPECT_EQ(profile(), "error not_connected");
}

}  // namespace
}  // namespace services
