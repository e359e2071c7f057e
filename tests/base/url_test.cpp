#include "base/url.h"

#include <initializer_list>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

std::expected<Url, UrlError> parse(std::string_view input, const char* base_text) {
  if (base_text == nullptr) return parse_url(input);
  auto base = parse_url(base_text);
  EXPECT_TRUE(base.has_value()) << base_text;
  if (!base) return std::unexpected(base.error());
  return parse_url(input, &*base);
}

struct Resolves {
  const char* input;
  const char* base;
  const char* href;
};

// Serialisation, and its stability: what a URL serialises to parses to the same URL.
void expect_hrefs(std::initializer_list<Resolves> cases) {
  for (const Resolves& c : cases) {
    auto url = parse(c.input, c.base);
    ASSERT_TRUE(url.has_value()) << c.input << " against " << (c.base ? c.base : "nothing") << ": "
                                 << url_error_name(url.error());
    EXPECT_EQ(url->href(), c.href) << c.input;
    auto again = parse_url(url->href());
    ASSERT_TRUE(again.has_value()) << url->href();
    EXPECT_EQ(again->href(), url->href()) << c.input;
  }
}

TEST(ParseUrl, PathsAsThePolicyAndTheCallbacksSeeThem) {
  expect_hrefs({
      {"https://example.com/a/../callback", nullptr, "https://example.com/callback"},
      {"\\callback", "http://localhost:4711/other", "http://localhost:4711/callback"},
      {"https://example.com\\embed\\x", nullptr, "https://example.com/embed/x"},
      // Percent-encoded unreserved characters stay as written.
      {"https://example.com/%63allback", nullptr, "https://example.com/%63allback"},
      {"http://a/b/c/%2e%2E/d/%2e/e", nullptr, "http://a/b/d/e"},
      {"http://a/b/..", nullptr, "http://a/"},
      {"http://a/b/.", nullptr, "http://a/b/"},
      {"https://example.com/././foo", nullptr, "https://example.com/foo"},
      {"\\example\\..\\demo/.\\", "https://example.com/", "https://example.com/demo/"},
      {"https://example.org//", nullptr, "https://example.org//"},
      {"https://example.com/[]?[]#[]", nullptr, "https://example.com/[]?[]#[]"},
      {"https://example/%?%#%", nullptr, "https://example/%?%#%"},
      {"https://example.org/foo bar^{}`\"<>", nullptr, "https://example.org/foo%20bar%5E%7B%7D%60%22%3C%3E"},
      {"https://example.org/ü?ü#ü", nullptr, "https://example.org/%C3%BC?%C3%BC#%C3%BC"},
      {"https://a.example/?q='x'", nullptr, "https://a.example/?q=%27x%27"},
      {"x://a.example/?q='x'", nullptr, "x://a.example/?q='x'"},
      {"https://a.example/#a b`", nullptr, "https://a.example/#a%20b%60"},
      // Outer C0 controls and spaces are dropped, tabs and line breaks removed everywhere.
      {" \x01 https://exa\tmple.com/a\nb\r \x1f", nullptr, "https://example.com/ab"},
      // Ill-formed UTF-8 reads as U+FFFD.
      {"https://example.com/\xFF", nullptr, "https://example.com/%EF%BF%BD"},
  });
}

TEST(ParseUrl, ResolvesReferencesAgainstABase) {
  expect_hrefs({
      {"example", "https://example.com/demo", "https://example.com/example"},
      {"../x?y", "https://example.com/a/b/c", "https://example.com/a/x?y"},
      {"?q=1", "https://a.example/p?x#y", "https://a.example/p?q=1"},
      {"#f", "https://a.example/p?x#y", "https://a.example/p?x#f"},
      {"", "https://a.example/p?x#y", "https://a.example/p?x"},
      {"//other.example/x", "https://a.example/p", "https://other.example/x"},
      {"/x", "https://u:p@a.example:8443/p", "https://u:p@a.example:8443/x"},
      {"https:example.org", "https://example.com/", "https://example.com/example.org"},
      {"https:example.org", nullptr, "https://example.org/"},
      {"http:example.org", "https://example.com/", "http://example.org/"},
      {"hello:world", "https://example.com/", "hello:world"},
      {"#frag", "mailto:a@b.example", "mailto:a@b.example#frag"},
      {"c", "x://host/a/b", "x://host/a/c"},
      {"https://////example.com///", nullptr, "https://example.com///"},
      {"https:/\\/\\example.com/", nullptr, "https://example.com/"},
  });
}

TEST(ParseUrl, AuthorityParts) {
  expect_hrefs({
      {"HTTPS://User:Pa ss@EXAMPLE.com:8443/p?q#f", nullptr, "https://User:Pa%20ss@example.com:8443/p?q#f"},
      {"https://example.com:443/", nullptr, "https://example.com/"},
      {"http://example.com:0080/", nullptr, "http://example.com/"},
      {"http://example.com:/", nullptr, "http://example.com/"},
      {"wss://example.com:443", nullptr, "wss://example.com/"},
      {"https://example.com:80/", nullptr, "https://example.com:80/"},
      {"https://example.com:000000000000000000443/", nullptr, "https://example.com/"},
      // Only the last "@" ends the user information.
      {"http://user@@host/", nullptr, "http://user%40@host/"},
      {"http://a:b@c:d@host/", nullptr, "http://a:b%40c%3Ad@host/"},
      {"http://:@host/", nullptr, "http://host/"},
      {"https://evil.example\\@good.example/", nullptr, "https://evil.example/@good.example/"},
      {"https://EXA%41mple.com", nullptr, "https://exaample.com/"},
      {"foo://", nullptr, "foo://"},
      {"foo://EXA%20mple:99/x", nullptr, "foo://EXA%20mple:99/x"},
      {"foo://ü/", nullptr, "foo://%C3%BC/"},
  });
}

TEST(ParseUrl, IpAddresses) {
  expect_hrefs({
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://127.0.0.1./", nullptr, "http://127.0.0.1/"},
      {"http://1.2.3/", nullptr, "http://1.2.0.3/"},
      {"http://0300.0250.0.1/", nullptr, "http://192.168.0.1/"},
      {"http://4294967295/", nullptr, "http://255.255.255.255/"},
      {"http://0x/", nullptr, "http://0.0.0.0/"},
      {"http://0xffffffff/", nullptr, "http://255.255.255.255/"},
      {"http://１２７.０.０.１/", nullptr, "http://127.0.0.1/"},
      {"http://example.255x/", nullptr, "http://example.255x/"},
      {"http://0x.0xg/", nullptr, "http://0x.0xg/"},
      {"x://0x7f.1/", nullptr, "x://0x7f.1/"},
      {"http://[::1]/", nullptr, "http://[::1]/"},
      {"http://[0:0:0:0:0:ffff:7f00:1]/", nullptr, "http://[::ffff:7f00:1]/"},
      {"http://[::127.0.0.1]/", nullptr, "http://[::7f00:1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", nullptr, "http://[1::2:0:0:3:4]/"},
      {"http://[1:2:3:4:5:6:7:0]/", nullptr, "http://[1:2:3:4:5:6:7:0]/"},
      {"http://[0:0:1:0:0:0:0:0]/", nullptr, "http://[0:0:1::]/"},
      {"http://[ABCD::EF01]:8080/", nullptr, "http://[abcd::ef01]:8080/"},
      {"x://[::1]/", nullptr, "x://[::1]/"},
  });
}

TEST(ParseUrl, OpaquePathsAndSchemesWithoutHost) {
  expect_hrefs({
      {"mailto:Someone@Example.com?subject=Hi there", nullptr,
       "mailto:Someone@Example.com?subject=Hi%20there"},
      {"x-apple.systempreferences:com.apple.preference.universalaccess?SpokenContent", nullptr,
       "x-apple.systempreferences:com.apple.preference.universalaccess?SpokenContent"},
      {"urn:isbn:9780307476463", nullptr, "urn:isbn:9780307476463"},
      {"sc:\\../", nullptr, "sc:\\../"},
      {"javascript:alert(1)\x7f", nullptr, "javascript:alert(1)%7F"},
      // The space before "?" is encoded, so that dropping the query leaves no space to strip.
      {"mailto:a ?x", nullptr, "mailto:a%20?x"},
      {"mailto:a  b #x", nullptr, "mailto:a  b%20#x"},
      {"com.example.app:/oauth2redirect?code=a", nullptr, "com.example.app:/oauth2redirect?code=a"},
      {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
  });
}

TEST(ParseUrl, FileUrls) {
  expect_hrefs({
      {"file:///C|/demo", nullptr, "file:///C:/demo"},
      {"..", "file:///C:/demo", "file:///C:/"},
      {"/x", "file:///C:/demo", "file:///C:/x"},
      {"/d:/x", "file:///C:/demo", "file:///d:/x"},
      {"file://localhost/", nullptr, "file:///"},
      {"file://loc%61lhost/", nullptr, "file:///"},
      {"file://C:/x", nullptr, "file:///C:/x"},
      {"file:c:\\foo\\bar", nullptr, "file:///c:/foo/bar"},
      {"file://host/C|/x", nullptr, "file://host/C:/x"},
      {"C|", "file://host/dir/file", "file://host/C:"},
      {"file:///tmp/a b", nullptr, "file:///tmp/a%20b"},
      {"file:..", "http://www.example.com/test", "file:///"},
  });
}

struct Refused {
  std::string input;
  const char* base;
  UrlError error;
};

TEST(ParseUrl, RefusesWithTheStandardsFailure) {
  for (const Refused& c : std::initializer_list<Refused>{
           {"example", nullptr, UrlError::missing_scheme_non_relative_url},
           {"", nullptr, UrlError::missing_scheme_non_relative_url},
           {"//a.example/", nullptr, UrlError::missing_scheme_non_relative_url},
           {"x", "mailto:user@example.org", UrlError::missing_scheme_non_relative_url},
           {"https://ex ample.org/", nullptr, UrlError::domain_to_ascii},
           {"https://exa%23mple.org", nullptr, UrlError::domain_to_ascii},
           {"https://exa%2Fmple.org", nullptr, UrlError::domain_to_ascii},
           {"https://example^.org", nullptr, UrlError::domain_to_ascii},
           {std::string("https://exa\0mple.org/", 21), nullptr, UrlError::domain_to_ascii},
           {"https://%FF.example/", nullptr, UrlError::domain_to_ascii},
           {"https://example.com:demo", nullptr, UrlError::port_invalid},
           {"https://example.com:-1/", nullptr, UrlError::port_invalid},
           {"https://example.org:70000", nullptr, UrlError::port_out_of_range},
           {"https://example.org:99999999999999999999/", nullptr, UrlError::port_out_of_range},
           {"https://#fragment", nullptr, UrlError::host_missing},
           {"https://:443", nullptr, UrlError::host_missing},
           {"https://user:pass@", nullptr, UrlError::host_missing},
           {"https://user@/x", nullptr, UrlError::host_missing},
           {"http://?", nullptr, UrlError::host_missing},
           {"foo://user@", nullptr, UrlError::host_missing},
           {"foo://exa[mple.org", nullptr, UrlError::host_invalid_code_point},
           {"foo://a b/", nullptr, UrlError::host_invalid_code_point},
           {"http://1.2.3.4.5/", nullptr, UrlError::ipv4_too_many_parts},
           {"http://999999999999/", nullptr, UrlError::ipv4_out_of_range_part},
           {"http://255.255.4000.1/", nullptr, UrlError::ipv4_out_of_range_part},
           {"http://1.256.0.0/", nullptr, UrlError::ipv4_out_of_range_part},
           {"http://1.2.65536/", nullptr, UrlError::ipv4_out_of_range_part},
           {"http://test.42/", nullptr, UrlError::ipv4_non_numeric_part},
           {"http://09/", nullptr, UrlError::ipv4_non_numeric_part},
           {"http://1..2/", nullptr, UrlError::ipv4_non_numeric_part},
           {"http://0x100000000/", nullptr, UrlError::ipv4_out_of_range_part},
           {"https://[::1", nullptr, UrlError::ipv6_unclosed},
           {"https://[", nullptr, UrlError::ipv6_unclosed},
           {"http://[www.example.com]/", nullptr, UrlError::ipv6_invalid_code_point},
           {"https://[:1]", nullptr, UrlError::ipv6_invalid_compression},
           {"https://[1:2:3:4:5:6:7:8:9]", nullptr, UrlError::ipv6_too_many_pieces},
           {"https://[1::1::1]", nullptr, UrlError::ipv6_multiple_compression},
           {"https://[1:2:3!:4]", nullptr, UrlError::ipv6_invalid_code_point},
           {"https://[1:2:3:]", nullptr, UrlError::ipv6_invalid_code_point},
           {"https://[12345::]", nullptr, UrlError::ipv6_invalid_code_point},
           {"https://[1:2:3]", nullptr, UrlError::ipv6_too_few_pieces},
           {"https://[]", nullptr, UrlError::ipv6_too_few_pieces},
           {"https://[1:1:1:1:1:1:1:127.0.0.1]", nullptr, UrlError::ipv4_in_ipv6_too_many_pieces},
           {"https://[ffff::.0.0.1]", nullptr, UrlError::ipv4_in_ipv6_invalid_code_point},
           {"https://[ffff::127.00.0.1]", nullptr, UrlError::ipv4_in_ipv6_invalid_code_point},
           {"https://[ffff::127.0.0.1.2]", nullptr, UrlError::ipv4_in_ipv6_invalid_code_point},
           {"https://[ffff::127.0.0.4000]", nullptr, UrlError::ipv4_in_ipv6_out_of_range_part},
           {"https://[ffff::127.0.0]", nullptr, UrlError::ipv4_in_ipv6_too_few_parts},
       }) {
    auto url = parse(c.input, c.base);
    ASSERT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url_error_name(url.error()), url_error_name(c.error)) << c.input;
  }
}

struct Hosts {
  const char* input;
  const char* host;  // nullptr: refused
};

void expect_hosts(std::initializer_list<Hosts> cases) {
  for (const Hosts& c : cases) {
    auto url = parse_url(std::string("https://") + c.input + "/");
    if (c.host == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.input << " gave " << url->host();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
  }
}

TEST(DomainToAscii, MapsAndEncodesInternationalLabels) {
  expect_hosts({
      {"Bücher.example", "xn--bcher-kva.example"},
      {"B%C3%BCcher.example", "xn--bcher-kva.example"},
      {"bücher．example", "xn--bcher-kva.example"},
      {"a。b｡c．ü", "a.b.c.xn--tda"},
      {"ＡＢＣ.com", "abc.com"},
      // Nontransitional: the sharp s and final sigma are kept.
      {"faß.de", "xn--fa-hia.de"},
      {"ς.example", "xn--3xa.example"},
      {"a\u00ADb.example", "ab.example"},
      {"\u00ADü", "xn--tda"},
      {"\u0915\u094D\u200D.example", "xn--11b6iy14e.example"},
      {"ü.XN--BCHER-KVA.Example", "xn--tda.xn--bcher-kva.example"},
      // A label that maps to an A-label is an A-label.
      {"ｘｎ--tda.example", "xn--tda.example"},
      {"\u05D0\u05D1.com", "xn--4dbc.com"},
      {"a1.\u05D0", "a1.xn--4db"},
      {"ü..a.", "xn--tda..a."},
  });
}

TEST(DomainToAscii, LeavesAsciiDomainsToLowerCasing) {
  // An ASCII domain is only lowercased, unless a label claims to be an A-label.
  expect_hosts({
      {"EXAMPLE.com", "example.com"},
      {"XN--BCHER-KVA.example", "xn--bcher-kva.example"},
      {"axn--b.example", "axn--b.example"},
      {"-a-.b--c.example", "-a-.b--c.example"},
      {"a_b.example", "a_b.example"},
      {std::string(100, 'a').append(".example").c_str(), std::string(100, 'a').append(".example").c_str()},
  });
}

TEST(DomainToAscii, TurnsOffTheChecksTheStandardTurnsOff) {
  expect_hosts({
      // CheckHyphens off, where libidn2 always checks them.
      {"-ü.com", "xn----eha.com"},
      {"ü-.com", "xn----dha.com"},
      {"ab--ü.com", "xn--ab---3ra.com"},
      {"\uFF0Dü.com", "xn----eha.com"},
      {"-0ü-.com", "xn---0--ioa.com"},
      // UseSTD3ASCIIRules off.
      {"a+ü.example", "xn--a+-yka.example"},
      {"a_ü.example", "xn--a_-yka.example"},
      // VerifyDnsLength off: ASCII labels of any length beside a non-ASCII one.
      {(std::string(70, 'a') + ".ü").c_str(), (std::string(70, 'a') + ".xn--tda").c_str()},
  });
}

TEST(DomainToAscii, RefusesInvalidInternationalDomains) {
  expect_hosts({
      {"\u00AD", nullptr},
      // An ASCII label that claims to be an A-label must decode to a valid non-ASCII label.
      {"xn--", nullptr},
      {"xn--a.example", nullptr},
      {"example.XN--A", nullptr},
      {"xn--abc.example", nullptr},
      {"xn--wca.example", nullptr},
      {"ü.xn--", nullptr},
      {"ü.xn--a", nullptr},
      {"ü.xn--abc-", nullptr},
      {"ü.xn--ls8h-", nullptr},
      {"xn--ü.example", nullptr},
      // An A-label must hold its code points already mapped: "xn--tda" is ü, this is Ü.
      {"ü.xn--wca", nullptr},
      {"ü.xn---tda", nullptr},
      {"ｘｎ--ab.example", nullptr},
      {"xn--bcher-kva-.ü", nullptr},
      {"\u0301a.example", nullptr},
      {"a\u200Db.example", nullptr},
      {"a\u200Cb.example", nullptr},
      {"ü\uFF1C.example", nullptr},
      {"ü\u3000b.example", nullptr},
      {"a\u2488com", nullptr},
      // In a domain with a right-to-left label every label must begin with a letter and end with a
      // letter or digit.
      {"1.\u05D0", nullptr},
      {"a-.\u05D0", nullptr},
      {"-ü.\u05D0", nullptr},
      {"\u05D0-", nullptr},
      {"\u0627\u0031\u0661", nullptr},
      {"a.\u0627\u06F1\u0661", nullptr},
      // Stricter than UTS #46: libidn2 applies IDNA2008's list of disallowed symbols.
      {"\u2603.example", nullptr},
  });
}

TEST(UrlComponents, ReadAsThePartsUseThem) {
  auto url = parse_url("https://us%65r:p%40ss@Example.COM:8080/a/%2F/b?x=1&y#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->username(), "us%65r");
  EXPECT_EQ(url->password(), "p%40ss");
  EXPECT_TRUE(url->has_credentials());
  EXPECT_EQ(url->host_kind(), HostKind::domain);
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->port(), 8080);
  EXPECT_EQ(url->path(), "/a/%2F/b");
  EXPECT_EQ(url->path_segments(), (std::vector<std::string>{"a", "%2F", "b"}));
  EXPECT_EQ(url->query(), "x=1&y");
  EXPECT_EQ(url->fragment(), "top");
  EXPECT_EQ(url->origin(), "https://example.com:8080");

  auto bare = parse_url("https://example.com");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->path(), "/");
  EXPECT_FALSE(bare->query().has_value());
  EXPECT_FALSE(bare->fragment().has_value());
  EXPECT_FALSE(bare->port().has_value());
  EXPECT_EQ(bare->port_or_default(), 443);
  EXPECT_FALSE(bare->has_credentials());

  auto empty_parts = parse_url("https://example.com/?#");
  ASSERT_TRUE(empty_parts.has_value());
  EXPECT_EQ(empty_parts->query(), "");
  EXPECT_EQ(empty_parts->fragment(), "");

  auto written_default = parse_url("https://example.com:443/x");
  ASSERT_TRUE(written_default.has_value());
  EXPECT_FALSE(written_default->port().has_value());
}

TEST(UrlComponents, HostKinds) {
  struct Case {
    const char* input;
    HostKind kind;
    const char* host;
  };
  for (auto c : std::initializer_list<Case>{{"https://example.com/", HostKind::domain, "example.com"},
                                            {"http://0x7f.1/", HostKind::ipv4, "127.0.0.1"},
                                            {"http://[::1]:8080/", HostKind::ipv6, "[::1]"},
                                            {"brimla://localhost/index.html", HostKind::opaque, "localhost"},
                                            {"file:///tmp/x", HostKind::empty, ""},
                                            {"x://", HostKind::empty, ""},
                                            {"mailto:a@b.example", HostKind::none, ""},
                                            {"x:/path", HostKind::none, ""}}) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->host_kind(), c.kind) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->has_host(), c.kind != HostKind::none) << c.input;
  }
  EXPECT_EQ(parse_url("http://1.2.3.4/")->ipv4_address(), 0x01020304u);
  EXPECT_FALSE(parse_url("http://example.com/")->ipv4_address().has_value());
  EXPECT_EQ(parse_url("http://[1::ffff]/")->ipv6_address(),
            (std::array<std::uint16_t, 8>{1, 0, 0, 0, 0, 0, 0, 0xffff}));
}

TEST(UrlComponents, OpaqueAndHostlessPaths) {
  auto prefs = parse_url("x-apple.systempreferences:com.apple.preference.universalaccess?SpokenContent");
  ASSERT_TRUE(prefs.has_value());
  EXPECT_EQ(prefs->scheme(), "x-apple.systempreferences");
  EXPECT_TRUE(prefs->has_opaque_path());
  EXPECT_FALSE(prefs->has_host());
  EXPECT_EQ(prefs->path(), "com.apple.preference.universalaccess");
  EXPECT_TRUE(prefs->path_segments().empty());
  EXPECT_EQ(prefs->query(), "SpokenContent");

  auto mail = parse_url("MAILTO:a@b.example");
  ASSERT_TRUE(mail.has_value());
  EXPECT_EQ(mail->scheme(), "mailto");
  EXPECT_EQ(mail->path(), "a@b.example");

  auto callback = parse_url("com.example.app:/oauth2redirect?state=s&code=c");
  ASSERT_TRUE(callback.has_value());
  EXPECT_FALSE(callback->has_opaque_path());
  EXPECT_FALSE(callback->has_host());
  EXPECT_EQ(callback->path(), "/oauth2redirect");
}

TEST(UrlOrigin, TupleForNetworkSchemesNullForTheRest) {
  struct Case {
    const char* input;
    const char* origin;
  };
  for (auto c : std::initializer_list<Case>{
           {"https://Example.com:443/a?b#c", "https://example.com"},
           {"http://u:p@[::1]:8080/", "http://[::1]:8080"},
           {"wss://h.example:444/", "wss://h.example:444"},
           {"ftp://h.example/", "ftp://h.example"},
           {"blob:https://whatwg.org/d0360e2f-caee-469f-9a2f-87d5b0456f6f", "https://whatwg.org"},
           {"blob:ftp://h.example/x", "null"},
           {"blob:junk", "null"},
           {"brimla://localhost/", "null"},
           {"file:///tmp/x", "null"},
           {"mailto:a@b.example", "null"},
       }) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->origin(), c.origin) << c.input;
  }
}

TEST(FormUrlencoded, ParsesPairsInOrder) {
  struct Case {
    const char* text;
    std::vector<FormPair> pairs;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"", {}},
           {"code=a&state=S&code=b", {{"code", "a"}, {"state", "S"}, {"code", "b"}}},
           {"a+b=c%20d+", {{"a b", "c d "}}},
           {"&&a&=x&b=&", {{"a", ""}, {"", "x"}, {"b", ""}}},
           {"a=b=c", {{"a", "b=c"}}},
           {"%zz=%4", {{"%zz", "%4"}}},
           {"%2B=%26%3D", {{"+", "&="}}},
           {"e=%E2%82%AC&bad=%FF%C3", {{"e", "\u20AC"}, {"bad", "\uFFFD\uFFFD"}}},
       }) {
    EXPECT_EQ(parse_form_urlencoded(c.text), c.pairs) << c.text;
  }
}

TEST(FormUrlencoded, SerialisesWithPlusForSpace) {
  std::vector<FormPair> pairs = {{"redirect_uri", "http://localhost:4711/callback"},
                                 {"scope", "Files.Read User.Read offline_access"},
                                 {"kept", "*-._"},
                                 {"escaped", "~!'()+&=%€"},
                                 {"", ""}};
  std::string text = serialize_form_urlencoded(pairs);
  EXPECT_EQ(text,
            "redirect_uri=http%3A%2F%2Flocalhost%3A4711%2Fcallback&scope=Files.Read+User.Read+offline_access"
            "&kept=*-._&escaped=%7E%21%27%28%29%2B%26%3D%25%E2%82%AC&=");
  EXPECT_EQ(parse_form_urlencoded(text), pairs);
}

TEST(UrlQueryPairs, BuildsAnAuthorizeUrl) {
  auto url = parse_url("https://login.example/common/oauth2/v2.0/authorize");
  ASSERT_TRUE(url.has_value());
  std::vector<FormPair> pairs = {{"client_id", "5b9e"}, {"prompt", "select_account consent"}};
  url->append_query_pairs(pairs);
  EXPECT_EQ(
      url->href(),
      "https://login.example/common/oauth2/v2.0/authorize?client_id=5b9e&prompt=select_account+consent");

  // Appending rewrites an existing query in form encoding, as a browser's search parameters do.
  auto with_query = parse_url("https://a.example/p?a=b c&$top=1");
  ASSERT_TRUE(with_query.has_value());
  with_query->append_query_pairs(std::vector<FormPair>{{"$select", "id,name"}});
  EXPECT_EQ(with_query->query(), "a=b+c&%24top=1&%24select=id%2Cname");
  EXPECT_EQ(with_query->query_pairs().back(), (FormPair{"$select", "id,name"}));
}

TEST(UrlQueryPairs, NoPairsLeaveNoQueryAndTheUrlStaysStable) {
  auto url = parse_url("mailto:a ?x=1");
  ASSERT_TRUE(url.has_value());
  url->set_query_pairs({});
  EXPECT_FALSE(url->query().has_value());
  EXPECT_EQ(url->href(), "mailto:a%20");
  auto again = parse_url(url->href());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *url);
}

TEST(PercentEncode, EachSetEncodesWhatTheStandardSays) {
  const std::string all = " \"#$%&'+,/:;<=>?@[\\]^`{|}~!()*-._aZ9\x7f\xC3\xBC";
  struct Case {
    PercentEncodeSet set;
    const char* encoded;
  };
  for (auto c : std::initializer_list<Case>{
           {PercentEncodeSet::c0_control, " \"#$%&'+,/:;<=>?@[\\]^`{|}~!()*-._aZ9%7F%C3%BC"},
           {PercentEncodeSet::fragment, "%20%22#$%&'+,/:;%3C=%3E?@[\\]^%60{|}~!()*-._aZ9%7F%C3%BC"},
           {PercentEncodeSet::query, "%20%22%23$%&'+,/:;%3C=%3E?@[\\]^`{|}~!()*-._aZ9%7F%C3%BC"},
           {PercentEncodeSet::special_query, "%20%22%23$%&%27+,/:;%3C=%3E?@[\\]^`{|}~!()*-._aZ9%7F%C3%BC"},
           {PercentEncodeSet::path, "%20%22%23$%&'+,/:;%3C=%3E%3F@[\\]%5E%60%7B|%7D~!()*-._aZ9%7F%C3%BC"},
           {PercentEncodeSet::userinfo,
            "%20%22%23$%&'+,%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!()*-._aZ9%7F%C3%BC"},
           {PercentEncodeSet::component,
            "%20%22%23%24%25%26'%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D~!()*-._aZ9%7F%C3%BC"},
           {PercentEncodeSet::form,
            "+%22%23%24%25%26%27%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E%21%28%29*-._aZ9%7F%"
            "C3%BC"},
       }) {
    EXPECT_EQ(percent_encode(all, c.set), c.encoded) << static_cast<int>(c.set);
  }
  EXPECT_EQ(percent_encode(std::string("\x00\x1f", 2), PercentEncodeSet::c0_control), "%00%1F");
  EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
}

}  // namespace
}  // namespace base
