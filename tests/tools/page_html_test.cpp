/*
 * Checks prepare_html on small pages: which style elements get a nonce placeholder, which inline
 * scripts are hashed and in what form, and which input is refused. Expected texts are written with
 * "@" and expanded by with_placeholder.
 */
#include "page_html.h"

#include <gtest/gtest.h>

#include "shell/page_tables.h"

namespace pack {
namespace {

std::string with_placeholder(std::string_view text) {
  std::string out(text);
  // Each search starts again from the front, so the loop ends only because the placeholder itself
  // holds no "@".
  for (std::size_t at; (at = out.find("@")) != std::string::npos;)
    out.replace(at, 1, shell::kStyleNoncePlaceholder);
  return out;
}

TEST(PrepareHtml, GivesEveryStyleElementAPlaceholder) {
  struct Case {
    const char* in;
    const char* out;  // "@" stands for the placeholder
    std::uint32_t nonces;
  };
  // In the second case the quoted ">" does not end the tag, and the opening name comes out in
  // lower case while the end tag keeps its capitals.
  for (auto c : std::initializer_list<Case>{
           {"<style>a{}</style>", "<style nonce=\"@\">a{}</style>", 1},
           {"<STYLE media=\"x>y\">a{}</STYLE>", "<style nonce=\"@\" media=\"x>y\">a{}</STYLE>", 1},
           {"<style/>a{}</style><p><style\n>b{}</style>",
            "<style nonce=\"@\"/>a{}</style><p><style nonce=\"@\"\n>b{}</style>", 2},
           // A style element is never void: its text runs to the first end tag.
           {"<style/><style>", "<style nonce=\"@\"/><style>", 1},
           // Not a style element: another tag name, a comment, a script's text, a style's own text.
           {"<styles><style-x>", "<styles><style-x>", 0},
           {"<!-- <style>a{}</style> -->", "<!-- <style>a{}</style> -->", 0},
           {"<script>s = '<style>';</script>", "<script>s = '<style>';</script>", 0},
           {"<style>/* <style> */</style>", "<style nonce=\"@\">/* <style> */</style>", 1},
           {"<p>no styles</p>", "<p>no styles</p>", 0},
           {"<style>unterminated", "<style nonce=\"@\">unterminated", 1},
       }) {
    auto prepared = prepare_html(c.in);
    // Stops the test here, since the lines below read the prepared value.
    ASSERT_TRUE(prepared.has_value()) << c.in;
    EXPECT_EQ(prepared->text, with_placeholder(c.out)) << c.in;
    EXPECT_EQ(prepared->style_nonces, c.nonces) << c.in;
  }
}

// Five script elements lead to three hashes, in document order. The one with src and the one
// inside the comment give none. CR LF and a lone CR both become LF before hashing, and data-src is
// not src, so the last script counts as inline with empty text.
TEST(PrepareHtml, HashesInlineScriptsAsTheParserSeesThem) {
  auto prepared = prepare_html(
      "<script src=\"/a.js\"></script>"
      "<script type=\"module\">import \"/b.js\";</script>"
      "<!-- <script>commented()</script> -->"
      "<SCRIPT>a();\r\nb();\rc();</Script>"
      "<script data-src=\"x\"></script>");
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->inline_script_hashes,
            (std::vector<std::string>{sha256_source("import \"/b.js\";"), sha256_source("a();\nb();\nc();"),
                                      sha256_source("")}));
}

// The single quotes belong to the value, as in a Content-Security-Policy source.
TEST(PrepareHtml, Sha256SourceIsQuotedStandardBase64) {
  // SHA-256 of "" is e3b0c442...b855.
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(PrepareHtml, RefusesAFileThatAlreadyHoldsThePlaceholder) {
  EXPECT_FALSE(prepare_html(with_placeholder("<p>@</p>")).has_value());
}

}  // namespace
}  // namespace pack
