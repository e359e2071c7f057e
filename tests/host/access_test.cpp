/*
 * Checks what the host lets a page do: send channel requests, load addresses, and count as an
 * internal document. Most tests walk a table of cases and stream the case into the failure
 * message, so a failing row can be found without a debugger. The filter tests build rules with
 * content_filter_rules, parse them as JSON, turn each written address into its serialised form
 * with test::filtered_address, and ask test::filter_blocks for the verdict. The two larger ones
 * share the list from rules(), so changing a host or pattern there changes what their tables mean.
 */
#include "host/access.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/content_filter.h"

namespace host {
namespace {

// The callback keeps its own copy of the name, because it outlives this call and a captured
// string_view could be left pointing at freed text.
Context granting(std::string_view name) {
  Context context;
  context.is_allowed = [name = std::string(name)](std::string_view command, std::string_view label,
                                                  std::string_view origin) {
    // All three comparisons are exact. Anything this callback would grant but the test expects
    // refused must therefore be stopped by channel_request_allowed itself.
    return command == name && label == "main" && origin == "brimla://localhost";
  };
  return context;
}

TEST(ChannelAccess, AdmitsOnlyPostsFromTheInternalOriginUnderAnInternalTopDocument) {
  // Since app_info is granted, the rows that differ only in host, method or top document prove
  // checks made outside the permission callback. The GET row, for instance, has a label, origin
  // and command that the callback accepts.
  Context context = granting("app_info");
  constexpr const char* kTop = "brimla://localhost/index.html";
  struct Case {
    const char* host;
    const char* method;
    // A nullptr means that no origin was sent, which is a different case from the literal text
    // "null"; both are refused.
    const char* origin;
    const char* label;
    const char* command;
    // The address of the top-level document, judged separately from the origin. It may carry any
    // path, query or fragment, but a port, a user name or a longer host makes it foreign.
    const char* top;
    bool allowed;
  };
  for (auto c : std::initializer_list<Case>{
           {"localhost", "POST", "brimla://localhost", "main", "app_info", kTop, true},
           {"localhost", "POST", "brimla://localhost", "main", "app_info", "brimla://localhost/app?x#y",
            true},
           {"localhost", "GET", "brimla://localhost", "main", "app_info", kTop, false},
           {"localhost", "", "brimla://localhost", "main", "app_info", kTop, false},
           {"localhost", "POST", nullptr, "main", "app_info", kTop, false},  // no-cors image, foreign frame
           {"localhost", "POST", "null", "main", "app_info", kTop, false},   // sandboxed frame
           {"localhost", "POST", "brimla://localhost.evil", "main", "app_info", kTop, false},
           {"localhost", "POST", "https://localhost", "main", "app_info", kTop, false},
           {"localhost", "POST", "brimla://LOCALHOST", "main", "app_info", kTop, false},
           {"localhost", "POST", "brimla://localhost", "", "app_info", kTop, false},  // not one of our views
           {"localhost", "POST", "brimla://localhost", "other", "app_info", kTop, false},
           {"localhost", "POST", "brimla://localhost", "main", "App_Info", kTop, false},
           {"localhost", "POST", "brimla://localhost", "main", "%61pp_info", kTop, false},
           {"elsewhere", "POST", "brimla://localhost", "main", "app_info", kTop, false},
           // An internal page framed by an outside page sends the internal origin too.
           {"localhost", "POST", "brimla://localhost", "main", "app_info", "https://127.0.0.1/trailer-frame",
            false},
           {"localhost", "POST", "brimla://localhost", "main", "app_info", "",
            false},  // nothing committed yet
           {"localhost", "POST", "brimla://localhost", "main", "app_info", "brimla://localhost:1/", false},
           {"localhost", "POST", "brimla://localhost", "main", "app_info", "brimla://u@localhost/", false},
           {"localhost", "POST", "brimla://localhost", "main", "app_info", "brimla://localhost.evil/", false},
       }) {
    ChannelRequest request{c.host, c.method, c.origin, c.label, c.command, c.top};
    EXPECT_EQ(channel_request_allowed(context, request), c.allowed)
        << c.method << " " << (c.origin ? c.origin : "(none)") << " " << c.label << " " << c.command << " "
        << c.top;
  }
  // A Context left at its defaults refuses the very request that the first row admits, so
  // permission has to be granted explicitly.
  EXPECT_FALSE(channel_request_allowed(
      Context{}, {"localhost", "POST", "brimla://localhost", "main", "app_info", kTop}));
}

TEST(ChannelAddress, IsTheNameAsSentNeverDecoded) {
  struct Case {
    const char* uri;
    const char* host;
    const char* command;
  };
  for (auto c : std::initializer_list<Case>{
           {"ipc://localhost/app_info", "localhost", "app_info"},
           {"ipc://localhost/%76ault_status", "localhost", "%76ault_status"},
           {"ipc://localhost/app%5Finfo", "localhost", "app%5Finfo"},
           {"ipc://localhost/plugin:event%7Cemit", "localhost", "plugin:event%7Cemit"},
           {"ipc://localhost/app_info?x=1#y", "localhost", "app_info"},
           {"ipc://localhost/app_info#y", "localhost", "app_info"},
           {"ipc://localhost/a/b", "localhost", "a/b"},
           {"ipc://localhost/", "localhost", ""},
           {"ipc://localhost", "localhost", ""},
           {"ipc://localhost?app_info", "localhost", ""},
           {"ipc://LOCALHOST/app_info", "LOCALHOST", "app_info"},
           {"ipc://u@localhost/app_info", "u@localhost", "app_info"},
           {"ipc://localhost:1/app_info", "localhost:1", "app_info"},
           {"https://localhost/app_info", "", ""},
           {"", "", ""},
       }) {
    ChannelAddress address = channel_address(c.uri);
    EXPECT_EQ(address.host, c.host) << c.uri;
    EXPECT_EQ(address.command, c.command) << c.uri;
  }
}

// What the host compiles for a deployment like the test build's: hosts given by name and by address.
base::Json rules() {
  auto parsed = base::parse_json(
      content_filter_rules({"127.0.0.1", "api.brimla.example", "*.static.example", "localhost"},
                           {"^brimla://localhost/", "^https://127\\.0\\.0\\.1/trailer-frame$"}));
  // ASSERT_TRUE needs a function that returns void, so a parse failure is recorded here and the
  // caller goes on with an empty array.
  EXPECT_TRUE(parsed.has_value());
  return parsed.value_or(base::Json::array());
}

TEST(ContentFilter, UsesOnlyWhatTheEnginesRuleLanguageHas) {
  // Alternation and counted repetition are ruled out in the filters. The search is for the bare
  // character, so an escaped "|" or "{" would fail as well.
  for (const auto& rule : rules()) {
    std::string filter = rule["trigger"]["url-filter"].get<std::string>();
    EXPECT_EQ(filter.find('|'), std::string::npos) << filter;
    EXPECT_EQ(filter.find('{'), std::string::npos) << filter;
  }
}

// Every spelling of an address goes through the URL parser first, as it does in the engine: the filter
// judges the serialised URL, whose host is the one the engine connects to.
TEST(ContentFilter, LetsLoadsReachOnlyTheAllowedHostsThemselves) {
  const base::Json list = rules();
  struct Case {
    const char* written;
    bool blocked;
  };
  for (auto c : std::initializer_list<Case>{
           {"https://api.brimla.example/v1/chat", false},
           {"https://api.brimla.example:8443/", false},
           {"wss://api.brimla.example/socket", false},
           {"http://api.brimla.example/", false},   // the content policy upgrades or refuses it
           {"https://API.Brimla.Example./", true},  // a trailing dot is another name
           {"https://API.Brimla.Example/x", false},
           {"https://api.brimla.%65xample/x", false},          // the same host, percent-decoded
           {"https://\xEF\xBD\x81pi.brimla.example/", false},  // a full-width "a" maps to "a"
           {"https://fonts.static.example/a.woff2", false},
           {"https://a.b.static.example/x", false},
           {"https://static.example/x", true},  // "*." names subdomains only
           {"https://api.brimla.example.evil.test/", true},
           {"https://evilapi.brimla.example/", true},
           {"https://evil.test/?https://api.brimla.example/", true},
           {"https://evil.test/api.brimla.example/", true},
           {"https://notstatic.example/", true},
           {"ws://evil.test/", true},
           {"https://127.0.0.1:8443/ok", false},
           {"https://0x7f.0.0.1/ok", false},  // 127.0.0.1 written otherwise is 127.0.0.1
           {"https://127.0.0.2/", true},
           {"https://127.0.0.2./", true},
           {"https://127.0.0.%32/", true},
           {"https://2130706434/", true},
           {"https://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.2/", true},  // full-width digits
           {"https://[::ffff:127.0.0.1]/", true},  // an IPv6 literal is not the allowed name
           {"https://[::ffff:127.0.0.2]/", true},
           {"https://localhost/x", false},
           {"https://localhost./x", true},
           // A user name or password names one host and connects to another; the allowed host itself
           // with credentials is refused too.
           {"https://127.0.0.1:x@127.0.0.2:9/", true},
           {"https://127.0.0.1:9@127.0.0.2:9/", true},
           {"https://127.0.0.1@127.0.0.2/", true},
           {"wss://127.0.0.1:x@127.0.0.2:9/", true},
           {"https://localhost:x@127.0.0.2/", true},
           {"https://a.static.example:x@127.0.0.2/", true},
           {"https://api.brimla.example@evil.test/", true},
           {"https://user@api.brimla.example/", true},
           {"https://:pw@127.0.0.1/", true},
           {"https://127.0.0.1/@127.0.0.2", false},    // "@" in the path is no user name
           {"https://127.0.0.1\\@127.0.0.2/", false},  // a backslash ends the host of an http URL
           // Other schemes are the content policy's.
           {"brimla://localhost/index.html", false},
           {"ipc://localhost/app_info", false},
           {"data:text/plain,x", false},
           {"blob:brimla://localhost/1234", false},
       }) {
    std::string url = test::filtered_address(c.written);
    // Without a serialised address the verdicts below would say nothing about this row, so the
    // test stops here.
    ASSERT_FALSE(url.empty()) << c.written;
    // Four types in two contexts give eight verdicts for a row, and all must agree: for these
    // loads only the address counts.
    for (std::string_view type : {"image", "fetch", "websocket", "raw"}) {
      for (std::string_view context : {"top-frame", "child-frame"}) {
        EXPECT_EQ(test::filter_blocks(list, {url, type, context}), c.blocked)
            << c.written << " " << type << " " << context;
      }
    }
    // Framed documents follow the same host rules with one addition: an internal page may not be
    // framed, although the same brimla address passes as an image or a fetch. The other schemes
    // that pass above pass here too.
    EXPECT_EQ(test::filter_blocks(list, {url, "document", "child-frame"}),
              c.blocked || url.starts_with("brimla:"))
        << c.written;
    // A new window never loads; the new-window handler must be asked whatever its address.
    EXPECT_FALSE(test::filter_blocks(list, {url, "popup"})) << c.written;
  }
}

TEST(ContentFilter, MatchesAllowedHostsInTheFormTheParserWrites) {
  // Allowed hosts are normalised like addresses: "API.Example.Test" has to match in lower case and
  // "bücher.example" as "xn--bcher-kva.example". The literal is split after \xBC because a hex
  // escape takes every hex digit that follows, and would swallow the "c" of "cher".
  auto parsed = base::parse_json(content_filter_rules({"API.Example.Test",
                                                       "b\xC3\xBC"
                                                       "cher.example",
                                                       "*.Static.Test"},
                                                      {}));
  ASSERT_TRUE(parsed.has_value());
  for (const char* written : {"https://api.example.test/",
                              "https://b\xC3\xBC"
                              "cher.example/",
                              "https://xn--bcher-kva.example/", "https://fonts.static.test/"}) {
    EXPECT_FALSE(test::filter_blocks(*parsed, {test::filtered_address(written)})) << written;
  }
  // The name without the umlaut is a different host and must not slip in through the conversion.
  EXPECT_TRUE(test::filter_blocks(*parsed, {test::filtered_address("https://bucher.example/")}));
}

TEST(ContentFilter, TheTopFrameLoadsOnlyItsOwnDocuments) {
  const base::Json list = rules();
  struct Case {
    const char* written;
    bool blocked;
  };
  // Here a load must match a document pattern, so mailto and other schemes are blocked, though the
  // filter leaves several foreign schemes alone for other loads. The trailer pattern ends in "$":
  // "?v=1" breaks the match, while a fragment does not count.
  for (auto c : std::initializer_list<Case>{
           {"brimla://localhost/index.html", false},
           {"brimla://LOCALHOST/index.html", true},  // the shell's filters are matched case-sensitively
           {"https://127.0.0.1/trailer-frame#dQw4w9WgXcQ", false},
           {"https://127.0.0.1/trailer-frame?v=1", true},
           {"https://127.0.0.1/elsewhere", true},  // an allowed host, but no top-level document
           {"https://127.0.0.1:x@127.0.0.2/trailer-frame", true},
           {"https://evil.test/", true},
           {"mailto:help@example.test", true},
           {"x-apple.systempreferences:com.apple.preference.universalaccess?SpokenContent", true},
       }) {
    EXPECT_EQ(test::filter_blocks(list, {test::filtered_address(c.written), "document", "top-frame"}),
              c.blocked)
        << c.written;
  }
}

TEST(UrlFilterLiteral, EscapesEveryCharacterOfTheRuleLanguage) {
  // Each special character gains one backslash and letters stay as they are, so "." becomes "\."
  // and matches only a dot. The backslash itself is doubled, which takes four in the source.
  EXPECT_EQ(url_filter_literal("a.b*c+d?e(f)g[h]i{j}k|l\\m/n^o$p"),
            "a\\.b\\*c\\+d\\?e\\(f\\)g\\[h\\]i\\{j\\}k\\|l\\\\m\\/n\\^o\\$p");
}

TEST(InternalDocument, IsThePageSchemeOnLocalhostOnly) {
  for (const char* url :
       {"brimla://localhost/index.html", "brimla://localhost", "BRIMLA://localhost/a?b#c"}) {
    EXPECT_TRUE(is_internal_document(url)) << url;
  }
  for (const char* url :
       {"brimla://localhost:1/", "brimla://u@localhost/", "brimla://LOCALHOST/", "brimla:localhost",
        "https://localhost/", "ipc://localhost/app_info", "", "not a url"}) {
    EXPECT_FALSE(is_internal_document(url)) << url;
  }
}

}  // namespace
}  // namespace host
