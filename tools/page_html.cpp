/*
 * Prepares an HTML page for packing in one forward pass that copies the text to the output while
 * adding a nonce placeholder to style elements and hashing inline scripts. prepare_html() moves an
 * index from one "<" to the next, and the helpers recognise a tag, find its end and look for the
 * closing tag without regard to case. Apart from the inserted attribute and the lowercase
 * "<style", the output has the same bytes as the input.
 */
#include "page_html.h"

#include <openssl/evp.h>

#include <cstdint>
#include <span>

#include "base/base64.h"
#include "shell/page_tables.h"

namespace pack {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the text is lowercased, so the prefix must be given in lowercase. `at` must not exceed the
// text size, or the subtraction wraps around.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether an element of that name starts at `at` ("<name" followed by the end of the tag name).
bool tag_starts(std::string_view html, std::size_t at, std::string_view open_tag) {
  // The check after the name keeps "<scripts>" from passing as "<script"; a name cut off by the
  // end of the text still counts.
  if (!starts_with_nocase(html, at, open_tag)) return false;
  std::size_t next = at + open_tag.size();
  return next == html.size() || is_space(html[next]) || html[next] == '>' || html[next] == '/';
}

std::size_t find_nocase(std::string_view text, std::size_t from, std::string_view needle) {
  // Adding on the left instead of subtracting on the right avoids wrapping when the needle is
  // longer than the text.
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (starts_with_nocase(text, i, needle)) return i;
  }
  return std::string_view::npos;
}

struct StartTag {
  std::size_t end;  // one past the closing ">" (or the end of the text)
  bool has_src = false;
};

// Reads the attributes from `at` (just past the tag name) to the ">" that ends the tag; a ">" inside a
// quoted value does not end it.
StartTag read_start_tag(std::string_view html, std::size_t at) {
  StartTag tag{html.size()};
  std::size_t i = at;
  while (i < html.size()) {
    char c = html[i];
    if (c == '>') {
      tag.end = i + 1;
      return tag;
    }
    if (is_space(c) || c == '/') {
      ++i;
      continue;
    }
    // An attribute starting with "=" has an empty name, but the "=" is consumed below, so each
    // round moves forward.
    std::size_t name_start = i;
    while (i < html.size() && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
    std::string_view name = html.substr(name_start, i - name_start);
    // The length check keeps "srcset" from counting as "src".
    if (name.size() == 3 && starts_with_nocase(name, 0, "src")) tag.has_src = true;
    while (i < html.size() && is_space(html[i])) ++i;
    if (i < html.size() && html[i] == '=') {
      ++i;
      while (i < html.size() && is_space(html[i])) ++i;
      // A quoted value without its closing quote runs to the end of the text. An unquoted one may
      // contain "/", so src=/a.js is read as one value.
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        std::size_t close = html.find(html[i], i + 1);
        i = close == std::string_view::npos ? html.size() : close + 1;
      } else {
        while (i < html.size() && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return tag;
}

// The HTML parser turns CR LF and lone CR into LF before a script's text exists, and the policy hashes
// that text.
std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the LF of a CR LF pair: CR CR LF becomes two LFs, not three.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
  std::uint8_t digest[32];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return "'sha256-" + base::base64_encode(std::span<const std::uint8_t>(digest, size)) + "'";
}

std::expected<PreparedHtml, std::string> prepare_html(std::string_view html) {
  if (html.find(shell::kStyleNoncePlaceholder) != std::string_view::npos) {
    return std::unexpected("already holds the style nonce placeholder");
  }
  PreparedHtml out;
  out.text.reserve(html.size() + 64);
  std::size_t i = 0;
  while (i < html.size()) {
    std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) {
      out.text.append(html.substr(i));
      break;
    }
    out.text.append(html.substr(i, lt - i));
    if (html.compare(lt, 4, "<!--") == 0) {
      std::size_t close = html.find("-->", lt + 4);
      std::size_t end = close == std::string_view::npos ? html.size() : close + 3;
      out.text.append(html.substr(lt, end - lt));
      i = end;
    } else if (tag_starts(html, lt, "<script")) {
      // For "<script>a</script>" at 0 the tag ends at 8 and the closing tag starts at 9, so just
      // "a" is hashed.
      StartTag tag = read_start_tag(html, lt + 7);
      std::size_t close = find_nocase(html, tag.end, "</script");
      std::size_t content_end = close == std::string_view::npos ? html.size() : close;
      if (!tag.has_src) {
        // Newlines are normalised only in the hashed copy; the output keeps the original ones.
        out.inline_script_hashes.push_back(
            sha256_source(normalize_newlines(html.substr(tag.end, content_end - tag.end))));
      }
      out.text.append(html.substr(lt, content_end - lt));
      i = content_end;
      if (close != std::string_view::npos) {
        // Copies just "</script"; what follows, up to and including ">", passes through as
        // ordinary text in the next rounds.
        out.text.append(html.substr(close, 8));
        i = close + 8;
      }
    } else if (tag_starts(html, lt, "<style")) {
      // The nonce goes before the existing attributes because an HTML parser keeps the first of
      // two attributes with the same name.
      out.text.append("<style nonce=\"").append(shell::kStyleNoncePlaceholder).append("\"");
      ++out.style_nonces;
      StartTag tag = read_start_tag(html, lt + 6);
      std::size_t close = find_nocase(html, tag.end, "</style");
      std::size_t end = close == std::string_view::npos ? html.size() : close + 7;
      // Starts right after the old "<style", so the original attributes follow the nonce, and the
      // style text is copied without being scanned for tags.
      out.text.append(html.substr(lt + 6, end - lt - 6));
      i = end;
    } else {
      // Only the "<" is consumed, so the rest of any other tag is scanned as text.
      out.text += '<';
      i = lt + 1;
    }
  }
  return out;
}

}  // namespace pack
