/*
 * Requests paths from the packed test pages and compares each response with the fixture files
 * those pages were made from. A path is first turned into a key by page_key, then looked up as a
 * file, then as a page, and at last answered with the application page. HTML responses also carry
 * a content security policy, which the helpers here take apart to compare its script hashes and
 * style nonces with values computed from the fixtures. The expected hashes are worked out
 * independently of the packed tables, so a stale or incomplete table shows up as a difference.
 */
#include "shell/page_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <regex>
#include <set>

#include "base/base64.h"
#include "base/file.h"
#include "brimla_test_pages.h"
#include "shell/content_policy.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(BRIMLA_SOURCE_DIR) / "tests/fixtures/pages";
// One policy text serves the whole run, so whatever differs between two responses, such as the
// style nonces, is added by serve_page.
const std::string kPolicy = content_security_policy();

// Takes a path without a leading slash: joining an absolute path would replace kFixtures instead
// of extending it. value() throws when the file cannot be read, so a missing fixture ends the test
// rather than comparing as empty text.
std::string fixture(std::string_view relative) {
  return base::read_file(kFixtures / relative).value();
}

// Returns the hash in the form a policy lists it, single quotes included, so that it compares
// directly with the words directive() yields. A SHA-256 digest fills the 32 bytes of the buffer
// exactly.
std::string sha256_source(std::string_view text) {
  std::uint8_t digest[32];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  return "'sha256-" + base::base64_encode(std::span<const std::uint8_t>(digest, size)) + "'";
}

// The hash of every script file of the fixture folder, computed here from the files themselves.
std::set<std::string> fixture_script_hashes() {
  std::set<std::string> hashes;
  for (const auto& entry : fs::recursive_directory_iterator(kFixtures)) {
    auto ext = entry.path().extension();
    if (entry.is_regular_file() && (ext == ".js" || ext == ".mjs")) {
      // A set merges files of equal content, just as the policy is expected to list a hash once.
      hashes.insert(sha256_source(*base::read_file(entry.path())));
    }
  }
  return hashes;
}

// A missing response is recorded as a failure, and an empty one is returned in its place so that
// the caller's checks can go on without reading an empty optional.
host::PageResponse serve(std::string_view path) {
  auto response = serve_page(brimla_test_pages::page_tables(), kPolicy, path);
  EXPECT_TRUE(response.has_value()) << path;
  return response.value_or(host::PageResponse{});
}

// Walks through all headers instead of stopping at the first match, so that a repeated name fails
// the test. Browsers enforce every policy header they receive, so a second one would silently
// tighten the first. The name must match in its exact spelling.
std::optional<std::string> header(const host::PageResponse& response, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& [key, value] : response.headers) {
    if (key == name) {
      EXPECT_FALSE(found.has_value()) << "repeated header " << name;
      found = value;
    }
  }
  return found;
}

// The sources of one directive of a policy text.
std::vector<std::string> directive(std::string_view policy, std::string_view name) {
  std::string text(policy);
  // The name has to start the text or follow a semicolon and a space, and must end at a space, a
  // semicolon or the end of the text, so script-src does not match script-src-elem. Group 2 holds
  // the sources: in "default-src 'none'; script-src 'self' 'x'" a search for script-src captures "
  // 'self' 'x'", which splits into two words.
  std::regex pattern("(^|; )" + std::string(name) + "( [^;]*)?(;|$)");
  std::smatch match;
  // A directive that is absent and one without sources both come back as an empty list.
  if (!std::regex_search(text, match, pattern)) return {};
  std::vector<std::string> sources;
  std::istringstream words(match[2].str());
  for (std::string word; words >> word;) sources.push_back(word);
  return sources;
}

std::vector<std::string> nonces_in(const std::vector<std::string>& sources) {
  std::vector<std::string> nonces;
  for (const auto& s : sources) {
    // The prefix is 7 characters long and the closing quote is one more, hence size minus 8:
    // 'nonce-123' with its quotes has 11 characters, and substr(7, 3) gives 123.
    if (s.starts_with("'nonce-")) nonces.push_back(s.substr(7, s.size() - 8));
  }
  return nonces;
}

TEST(ServePage, TheRootAndUnknownPathsServeTheApplicationPage) {
  const std::string index = fixture("index.html");
  const std::set<std::string> expected_hashes = fixture_script_hashes();
  // Pins the number of fixture scripts, so that the comparison in the loop cannot pass with an
  // empty or partly read folder.
  ASSERT_EQ(expected_hashes.size(), 4u);  // theme-boot.js, site.js, assets/app.js, assets/worker.mjs
  // An unknown path is not answered with 404 but with the application page and status 200. The odd
  // ones must not be mistaken for a packed file: "/help%" ends in an incomplete escape and is not
  // /help, "/robots.txt%00" is not cut short to /robots.txt, and a backslash does not count as a
  // separator.
  for (std::string_view path :
       {"/", "", "/app", "/app/", "/index.html", "/no/such/file.png", "/assets/", "//",
        "/%2e%2e/%2e%2e/etc/passwd", "/help%", "/robots.txt%00", "/assets\\app.js"}) {
    SCOPED_TRACE(path);
    auto response = serve(path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, index);
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "brimla://localhost");
    auto policy = header(response, "Content-Security-Policy");
    ASSERT_TRUE(policy.has_value());
    auto script_src = directive(*policy, "script-src");
    ASSERT_GE(script_src.size(), 2u);
    EXPECT_EQ(script_src[0], "'self'");
    EXPECT_EQ(script_src[1], "'wasm-unsafe-eval'");
    // Everything after the two fixed sources has to be a hash. The set ignores order and repeats,
    // which is why the size is compared separately.
    std::set<std::string> hashes(script_src.begin() + 2, script_src.end());
    EXPECT_EQ(hashes, expected_hashes);
    EXPECT_EQ(script_src.size(), 2 + expected_hashes.size()) << "a hash listed twice";
    // This page keeps 'unsafe-inline' and therefore must not get a nonce: browsers ignore
    // 'unsafe-inline' in a source list that contains one.
    EXPECT_EQ(directive(*policy, "style-src"), (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  }
}

TEST(ServePage, PathsWithoutAFileFallBackToTheirPage) {
  struct Case {
    const char* path;
    const char* file;
  };
  // A key without a file of that name is tried as a page: /help finds help.html, /guide finds
  // guide/index.html. A trailing slash makes no difference, and %67 decodes to g, so the last path
  // is /guide again.
  for (auto c : std::initializer_list<Case>{{"/help", "help.html"},
                                            {"/help/", "help.html"},
                                            {"/help.html", "help.html"},
                                            {"/guide", "guide/index.html"},
                                            {"/guide/", "guide/index.html"},
                                            {"/%67uide", "guide/index.html"}}) {
    auto response = serve(c.path);
    EXPECT_EQ(response.body, fixture(c.file)) << c.path;
    EXPECT_TRUE(header(response, "Content-Security-Policy").has_value()) << c.path;
  }
}

TEST(ServePage, OtherFilesCarryNoPolicy) {
  for (std::string_view path : {"/assets/app.js", "/assets/app.css", "/assets/logo.png", "/robots.txt"}) {
    auto response = serve(path);
    // substr(1) drops the leading slash, since fixture() needs a relative path.
    EXPECT_EQ(response.body, fixture(path.substr(1))) << path;
    EXPECT_EQ(header(response, "Content-Security-Policy"), std::nullopt) << path;
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "brimla://localhost") << path;
  }
}

TEST(ServePage, ContentTypes) {
  struct Case {
    const char* path;
    const char* type;
  };
  // Name and content both play a part. Scripts and style sheets keep the type of their extension
  // even when their text resembles HTML, because browsers refuse a module script served as HTML,
  // while photo.jpg is answered as PNG because of its bytes.
  for (auto c : std::initializer_list<Case>{
           {"/assets/app.js", "text/javascript; charset=utf-8"},
           {"/site.js", "text/javascript; charset=utf-8"},  // its text looks like HTML to the sniffer
           {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
           {"/assets/app.css", "text/css; charset=utf-8"},  // so does this style sheet
           {"/site.css", "text/css; charset=utf-8"},
           {"/help", "text/html; charset=utf-8"},
           {"/version.json", "application/json"},
           {"/assets/name-model/vocab.json", "application/json"},
           {"/manifest.webmanifest", "application/manifest+json"},
           {"/icon.svg", "image/svg+xml"},
           {"/assets/runtime.wasm", "application/wasm"},
           {"/assets/inter.woff2", "font/woff2"},
           {"/assets/logo.png", "image/png"},
           {"/assets/photo.jpg", "image/png"},  // the leading bytes are a PNG's
           {"/favicon.ico", "image/x-icon"},
           {"/robots.txt", "text/plain; charset=utf-8"},
           {"/empty.txt", "text/plain; charset=utf-8"},
           {"/.well-known/apple-app-site-association", "application/json"},
           {"/assets/name-model/weights.bin", "application/octet-stream"},
       }) {
    EXPECT_EQ(serve(c.path).content_type, c.type) << c.path;
  }
}

TEST(ServePage, FindsEveryKindOfPackedName) {
  // An empty file still counts as found; treating it as missing would answer with the application
  // page.
  EXPECT_EQ(serve("/empty.txt").body, "");
  // The same file is requested percent-encoded and as raw UTF-8 bytes. The literals are split
  // because a hex escape swallows every hex digit that follows: without the break, the c after
  // \xaf would become part of the escape.
  EXPECT_EQ(serve("/docs/nested/deep/%C3%BCn%C3%AFc%C3%B8d%C3%A9.txt").body,
            fixture("docs/nested/deep/\xc3\xbcn\xc3\xaf"
                    "c\xc3\xb8"
                    "d\xc3\xa9.txt"));
  EXPECT_EQ(serve("/docs/nested/deep/\xc3\xbcn\xc3\xaf"
                  "c\xc3\xb8"
                  "d\xc3\xa9.txt")
                .body,
            fixture("docs/nested/deep/\xc3\xbcn\xc3\xaf"
                    "c\xc3\xb8"
                    "d\xc3\xa9.txt"));
  EXPECT_EQ(serve("/.well-known/apple-app-site-association").body,
            fixture(".well-known/apple-app-site-association"));
}

TEST(ServePage, ASitePageGetsFreshStyleNoncesOnEveryRequest) {
  // Collects the nonces of all three requests, so a repeat is caught within one response as well
  // as between two: 3 times 2 makes 6 distinct values.
  std::set<std::string> seen;
  for (int request = 0; request < 3; ++request) {
    auto response = serve("/desktop");
    auto policy = header(response, "Content-Security-Policy");
    ASSERT_TRUE(policy.has_value());
    auto style_src = directive(*policy, "style-src");
    auto nonces = nonces_in(style_src);
    // Has to be fatal, since nonces[1] is read below.
    ASSERT_EQ(nonces.size(), 2u) << *policy;
    EXPECT_EQ(style_src[0], "'self'");
    for (const auto& nonce : nonces) {
      EXPECT_TRUE(std::regex_match(nonce, std::regex("[0-9]+"))) << nonce;
      EXPECT_TRUE(seen.insert(nonce).second) << "nonce " << nonce << " served twice";
    }
    // The two style elements carry them, in order; the commented one and the script's text do not.
    std::string expected = fixture("desktop.html");
    // Six characters are replaced, the opening bracket and the name, so the rest of the element
    // stays as it was. The search is case-sensitive and finds the upper-case element, which is
    // served in lower case.
    expected.replace(expected.find("<STYLE"), 6, "<style nonce=\"" + nonces[0] + "\"");
    // The .hero rule singles out the second element; a plain search for the opening of a style
    // element could stop at the one just rewritten.
    expected.replace(expected.find("<style>.hero"), 6, "<style nonce=\"" + nonces[1] + "\"");
    EXPECT_EQ(response.body, expected);

    // Its inline scripts are hashed from the text the engine parses, line ends made LF.
    auto script_src = directive(*policy, "script-src");
    std::set<std::string> hashes(script_src.begin(), script_src.end());
    // The hash covers the text between the script tags to the byte, leading and trailing line
    // break included. A text that differed in one of them would hash differently, and the browser
    // would refuse to run the script.
    EXPECT_TRUE(hashes.contains(sha256_source("\nconst tag = \"<style>\";\nwindow.ready = true;\n")));
    EXPECT_TRUE(hashes.contains(sha256_source("import \"/assets/app.js\";")));
    // Two fixed sources, the four script files and this page's two inline scripts: 2 + 4 + 2 = 8.
    EXPECT_EQ(script_src.size(), 2 + fixture_script_hashes().size() + 2);
  }
}

TEST(ServePage, WithoutTheApplicationPageNothingIsServed) {
  // With empty tables even the last fallback is missing, so an asset path ends without a response
  // just as the root does.
  PageTables empty{};
  EXPECT_EQ(serve_page(empty, kPolicy, "/"), std::nullopt);
  EXPECT_EQ(serve_page(empty, kPolicy, "/assets/app.js"), std::nullopt);
}

TEST(PageKey, DecodesAndNormalisesTheRequestPath) {
  struct Case {
    const char* path;
    const char* key;
  };
  // Query and fragment are cut off before decoding: "?v=2#top" disappears, while %3F decodes to a
  // question mark that stays in the key. Trailing slashes are dropped after decoding, since the
  // one from "/a%2F" goes too. What is left empty becomes /index.html, and a missing leading slash
  // is added.
  for (auto c : std::initializer_list<Case>{{"", "/index.html"},
                                            {"/", "/index.html"},
                                            {"///", "/index.html"},
                                            {"/help/", "/help"},
                                            {"/a%20b/", "/a b"},
                                            {"/a%2F", "/a"},
                                            {"relative.js", "/relative.js"},
                                            {"/assets/app.js?v=2#top", "/assets/app.js"},
                                            {"/what%3F.txt", "/what?.txt"}}) {
    EXPECT_EQ(page_key(c.path), c.key) << c.path;
  }
}

}  // namespace
}  // namespace shell
