// What the packer does to an HTML file: a nonce placeholder on every <style> element, and the hash sources
// of its inline scripts.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

struct PreparedHtml {
  std::string text;                               // the file with the placeholders in place
  std::uint32_t style_nonces = 0;                 // placeholders inserted
  std::vector<std::string> inline_script_hashes;  // 'sha256-...' per inline script, in document order
};

// Comments and the raw text of <script> and <style> elements are passed over, so a "<style" inside a
// script or a comment gets no nonce. A file that already holds the placeholder text is refused, as its
// nonces could not be told apart when served.
std::expected<PreparedHtml, std::string> prepare_html(std::string_view html);

// 'sha256-<standard Base64 of the SHA-256 of bytes>' with the single quotes.
std::string sha256_source(std::string_view bytes);

}  // namespace pack
