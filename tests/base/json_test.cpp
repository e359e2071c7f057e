#include "base/json.h"

#include <array>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ParseJson, RefusesWhatAStrictReaderRefuses) {
  using namespace std::string_view_literals;
  for (std::string_view text :
       {""sv, "   "sv, "\xEF\xBB\xBF{}"sv, "{} x"sv, "{\"a\":1,}"sv, "[1,]"sv, "{'a':1}"sv, "{\"a\" 1}"sv,
        "[1] [2]"sv, "nul"sv, "tru"sv, "True"sv, "{1:2}"sv, "[1 2]"sv, "{\"a\":1 \"b\":2}"sv,
        // number forms
        "01"sv, "-"sv, "-01"sv, "+1"sv, "1."sv, ".5"sv, "1e"sv, "1e+"sv, "0x10"sv, "1e400"sv, "-1e400"sv,
        "NaN"sv, "Infinity"sv,
        // strings: raw control characters, bad escapes, lone surrogates, ill-formed UTF-8
        "\"a\nb\""sv, "\"\t\""sv, "\"\\x\""sv, "\"\\u12\""sv, "\"\\u12g4\""sv, "\"\\ud800\""sv,
        "\"\\ud800\\u0041\""sv, "\"\\udc00\""sv, "\"\\udc00\\ud800\""sv, "\"\xFF\""sv, "\"\xC0\xAF\""sv,
        "\"\xED\xA0\x80\""sv, "\"\xF4\x90\x80\x80\""sv, "\"\xE2\x82\""sv, "\"abc"sv,
        "\"0123456789abcdef0123\xFF"
        "456789\""sv,
        // a NUL byte after the value is trailing text, not the end
        "{\"zoom\": 1.3}\0\0"sv, "{\"x\":1}\0garbage"sv, "[1]\0"sv, "\0"sv}) {
    EXPECT_FALSE(parse_json(text).has_value()) << testing::PrintToString(std::string(text));
  }
}

TEST(ParseJson, ReadsEscapesNumbersAndUtf8AsWritten) {
  struct Case {
    std::string_view text;
    Json expected;
  };
  using namespace std::string_view_literals;
  const std::string long_ascii(1000, 'x');
  for (const auto& c : std::initializer_list<Case>{
           {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
           {R"("\u0041\u00e9\u20AC\ud83d\ude00")", "A\u00e9\u20ac\U0001F600"},
           {"\"\\u0000\""sv, Json(std::string("\0", 1))},
           {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""sv, "\u00e9\u20ac\U0001F600"},
           {"\"0123456789abcdef\xC3\xA9"
            "0123456789abcdef\\n\""sv,
            "0123456789abcdef\u00e9"
            "0123456789abcdef\n"},
           {"18446744073709551615", Json(std::uint64_t{18446744073709551615u})},
           {"-9223372036854775808", Json(std::int64_t{INT64_MIN})},
           {"18446744073709551616", Json(18446744073709551616.0)},
           {"-0", Json(std::int64_t{0})},
           {"1.5e2", Json(150.0)},
           {"2E-1", Json(0.2)},
           {"1.0", Json(1.0)},
           {"2e-400", Json(0.0)},  // below a double's range: zero, above it (1e400): refused
           {"0.000000000000000000001e-390", Json(0.0)},
       }) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.expected) << c.text;
    EXPECT_EQ(v->type(), c.expected.type()) << c.text;
  }
  auto long_string = parse_json("\"" + long_ascii + "\"");
  ASSERT_TRUE(long_string.has_value());
  EXPECT_EQ(*long_string, long_ascii);
}

TEST(ParseJson, NamesTheByteWhereItStopped) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  using namespace std::string_view_literals;
  for (auto c : std::initializer_list<Case>{
           {"{\"x\":1}\0garbage"sv, "trailing characters at byte 7"},
           {"[1,]", "expected value at byte 3"},
           {"\"abc", "EOF while parsing a string at byte 4"},
           {"{\"a\":\"\\ud800\"}", "unexpected end of hex escape at byte 6"},
           {"{\"a\" 1}", "expected `:` at byte 5"},
           {"1e400", "number out of range at byte 0"},
       }) {
    auto v = parse_json(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error(), c.error) << testing::PrintToString(std::string(c.text));
  }
  EXPECT_EQ(parse_json(std::string(129, '[') + std::string(129, ']')).error(), "recursion limit exceeded");
  EXPECT_EQ(parse_json("\xEF\xBB\xBF{}").error(), "expected value at byte 0");
}

// Long string text is checked as UTF-8 in one go; whatever faults a string holds, the one named is the
// first in reading order, with its byte.
TEST(ParseJson, NamesTheFirstFaultOfALongString) {
  const std::string prose = [] {
    std::string text;
    while (text.size() < 300) text += "Z\xC3\xBCrich, M\xC3\xA4rz. ";
    return text;
  }();
  struct Case {
    std::string text;
    std::string error;
  };
  const std::size_t at = 1 + prose.size();  // the byte after the prose, counting the opening quote
  for (const Case& c : std::initializer_list<Case>{
           {"\"" + prose + "\xC3(\x01\"", fmt::format("invalid unicode code point at byte {}", at)},
           {"\"" + prose + "\x01\xC3(\"",
            fmt::format("control character (\\u0000-\\u001F) found while parsing a string at byte {}", at)},
           {"\"" + prose + "\xED\xA0\x80\\q\"", fmt::format("invalid unicode code point at byte {}", at)},
           {"\"" + prose + "\\q\xFF\"", fmt::format("invalid escape at byte {}", at + 1)},
           {"\"" + prose + "\xF0\x9F", fmt::format("invalid unicode code point at byte {}", at)},
           {"\"" + prose, fmt::format("EOF while parsing a string at byte {}", at)},
       }) {
    auto v = parse_json(c.text);
    ASSERT_FALSE(v.has_value()) << c.error;
    EXPECT_EQ(v.error(), c.error);
  }
  auto v = parse_json("\"" + prose + "\\n\xE2\x82\xAC\"");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v->get_ptr<const std::string*>(), prose + "\n\xE2\x82\xAC");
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

// The compact writer agrees byte for byte with the library's own writer, whose texts stored records
// and page answers were written in before.
TEST(JsonText, WritesWhatTheLibraryWrites) {
  const std::string every_byte = [] {
    std::string text;
    for (int c = 1; c < 0x80; ++c) text.push_back(static_cast<char>(c));
    return text + "\xC3\xA9\xF0\x9F\x98\x80" + std::string(40, 'a') + "\"" + std::string(20, 'b');
  }();
  for (const Json& v : std::initializer_list<Json>{
           Json(nullptr), Json(true), Json(false), Json(0), Json(-5),
           Json(std::uint64_t{18446744073709551615u}), Json(1.0), Json(1.3), Json(0.1), Json(1e100),
           Json(-2.5e-8), Json(every_byte), Json::array(), Json::object(),
           Json::parse(R"({"b":[1,{"c":null}],"a":"x","b":2.25})"),
           Json(std::string("bad \xFF here \xE2\x82 and \xC0\xAF")), Json(std::string("\0nul", 4))}) {
    EXPECT_EQ(to_json_text(v), v.dump(-1, ' ', false, Json::error_handler_t::replace)) << v.dump();
  }
  EXPECT_EQ(json_string_text(every_byte), Json(every_byte).dump());
  EXPECT_EQ(json_string_text(""), "\"\"");
  EXPECT_EQ(json_string_text("\xFF"), "\"\xEF\xBF\xBD\"");
}

// A text given up to be written quotes itself where it lies when it needs no escape; it must write what the
// writer writes from a view in every case: escapes, ill-formed UTF-8, a block with room for the quotes or
// without, the empty text.
TEST(JsonText, TextGivenUpIsWrittenAsFromAView) {
  const std::string long_text = std::string(100000, 'a') + "\xC3\xA9" + std::string(33, 'z');
  for (const std::string& text : {std::string(), std::string("zqs1.AAAA+/=="), long_text, long_text + "\"",
                                  std::string("line\nbreak"), std::string("bad \xFF"), std::string("\0", 1)}) {
    for (std::size_t room : {std::size_t{0}, std::size_t{2}}) {
      std::string given;
      given.reserve(text.size() + room);
      given = text;
      EXPECT_EQ(into_json_string_text(std::move(given)), json_string_text(text))
          << text.substr(0, 20) << " room " << room;
    }
  }
}

TEST(JsonText, ReadsBackWhatItWrote) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>(i % 0x7F + 1) + std::string("\xE2\x82\xAC");
  Json record = {{"plain", text}, {"label", "l"}, {"n", 7}};
  auto back = parse_json(to_json_text(record));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, record);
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
