#include "base/json.h"

#include <array>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ParseJson, RefusesWhatAStrictReaderRefuses) {
  for (const char* text : {"", "   ", "\xEF\xBB\xBF{}", "{} x", "{\"a\":1,}", "[1,]", "{'a':1}", "\"\xFF\"",
                           "01", "1e400", "nul", "{\"a\" 1}", "[1] [2]"}) {
    EXPECT_FALSE(parse_json(text).has_value()) << text;
  }
}

TEST(ParseJson, AcceptsSurroundingWhiteSpaceAndKeepsMemberOrder) {
  auto v = parse_json(" \n{\"b\":1,\"a\":[true,null,\"x\"]}\t ");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_json_text(*v), "{\"b\":1,\"a\":[true,null,\"x\"]}");
}

TEST(ParseJson, RefusesNestingPastTheLimit) {
  EXPECT_TRUE(parse_json(std::string(128, '[') + std::string(128, ']')).has_value());
  EXPECT_FALSE(parse_json(std::string(129, '[') + std::string(129, ']')).has_value());
  // Deep input is refused without exhausting the stack.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')).has_value());
}

TEST(JsonText, EscapesQuotesAndBackslashesAndWritesCompactly) {
  Json v = Json::object();
  v["type"] = "menu";
  v["id"] = "a\"b\\c\n";
  EXPECT_EQ(to_json_text(v), R"({"type":"menu","id":"a\"b\\c\n"})");
  EXPECT_EQ(to_pretty_json_text(Json{{"zoom", 1.0}}), "{\n  \"zoom\": 1.0\n}");
}

constexpr std::array<std::string_view, 2> kPortNonce = {"port", "nonce"};

TEST(Record, ReadsBothFormsAndRefusesRepeatedOrMissingFields) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (auto c : std::initializer_list<Case>{
           {R"({"port":1,"nonce":"n"})", true},
           {R"({"nonce":"n","port":1})", true},
           {R"({"nonce":"n","extra":{"deep":[1]},"port":1})", true},
           {R"({"nonce":"n","extra":1,"extra":2,"port":1})",
            true},  // unknown members are skipped, repeated or not
           {R"([1,"n"])", true},
           {R"({"port":1,"port":2,"nonce":"n"})", false},
           {R"([1])", false},
           {R"([1,"n",3])", false},
           {R"("port")", false},
       }) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    auto record = Record::read(*v, kPortNonce, "struct Info");
    EXPECT_EQ(record.has_value(), c.ok) << c.text;
  }
  auto v = parse_json(R"({"port":1})");
  auto record = Record::read(*v, kPortNonce, "struct Info");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->get("nonce"), nullptr);
  EXPECT_EQ(record->require("nonce").error(), "missing field `nonce`");
  EXPECT_EQ(*record->get("port"), 1);
}

TEST(TypedReads, AcceptOnlyTheirTypeAndRange) {
  auto num = [](const char* text) { return *parse_json(text); };
  EXPECT_EQ(json_unsigned(num("65535"), 65535, "u16").value(), 65535u);
  EXPECT_FALSE(json_unsigned(num("65536"), 65535, "u16").has_value());
  EXPECT_FALSE(json_unsigned(num("-1"), 65535, "u16").has_value());
  EXPECT_FALSE(json_unsigned(num("80.0"), 65535, "u16").has_value());
  EXPECT_FALSE(json_unsigned(num("\"80\""), 65535, "u16").has_value());
  EXPECT_EQ(json_signed(num("-5")).value(), -5);
  EXPECT_FALSE(json_signed(num("18446744073709551615")).has_value());
  EXPECT_EQ(json_number(num("7")).value(), 7.0);
  EXPECT_EQ(json_bool(num("1")).error(), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(json_string(num("null")).error(), "invalid type: null, expected a string");
}

TEST(ZeroizeJson, ClearsEveryStringAtAnyDepth) {
  auto value = parse_json(R"({"token":"abc","nested":[{"secret":"def"},"ghi",5],"flag":true})");
  ASSERT_TRUE(value);
  zeroize_json(*value);
  EXPECT_EQ(to_json_text(*value), R"({"token":"","nested":[{"secret":""},"",5],"flag":true})");
}

}  // namespace
}  // namespace base
