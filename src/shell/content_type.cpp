/*
 * Chooses the media type of a page file from two sorted tables, one keyed by extension and one by
 * the sniffer's answer. A recognised binary signature wins, then the extension, then a sniffed
 * JSON or plain-text answer, and what remains is served as opaque bytes. The lookups are binary
 * searches, so the order of the tables is checked at compile time.
 */
#include "shell/content_type.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/mime_sniff.h"

namespace shell {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Keys are lower case and in strictly ascending byte order. Put a new extension at its sorted
// place: "webm" comes before "webmanifest", which comes before "webp".
constexpr auto kByExtension = std::to_array<Pair>({
    {"avif", "image/avif"},       {"bmp", "image/bmp"},
    {"css", "text/css"},          {"csv", "text/csv"},
    {"gif", "image/gif"},         {"htm", "text/html"},
    {"html", "text/html"},        {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},
    {"js", "text/javascript"},    {"json", "application/json"},
    {"map", "application/json"},  {"md", "text/markdown"},
    {"mjs", "text/javascript"},   {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},         {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},         {"onnx", "application/octet-stream"},
    {"otf", "font/otf"},          {"pdf", "application/pdf"},
    {"png", "image/png"},         {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},          {"txt", "text/plain"},
    {"wasm", "application/wasm"}, {"wav", "audio/wav"},
    {"webm", "video/webm"},       {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},       {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"xml", "application/xml"},
});

// Binary formats that the sniffer recognises by their signatures, with the name served for each.
constexpr auto kSniffedBinary = std::to_array<Pair>({
    {"application/gzip", "application/gzip"},
    {"application/pdf", "application/pdf"},
    {"application/vnd.ms-opentype", "font/otf"},
    {"application/wasm", "application/wasm"},
    {"application/zip", "application/zip"},
    {"audio/flac", "audio/flac"},
    {"audio/mpeg", "audio/mpeg"},
    {"audio/ogg", "audio/ogg"},
    {"audio/x-wav", "audio/wav"},
    {"font/otf", "font/otf"},
    {"font/sfnt", "font/ttf"},
    {"font/ttf", "font/ttf"},
    {"font/woff", "font/woff"},
    {"font/woff2", "font/woff2"},
    {"image/avif", "image/avif"},
    {"image/bmp", "image/bmp"},
    {"image/gif", "image/gif"},
    {"image/jpeg", "image/jpeg"},
    {"image/png", "image/png"},
    {"image/vnd.microsoft.icon", "image/x-icon"},
    {"image/webp", "image/webp"},
    {"image/x-icon", "image/x-icon"},
    {"video/mp4", "video/mp4"},
    {"video/webm", "video/webm"},
});

// Signatures sit at the very start; the sniffer needs no more than this to find them.
constexpr std::size_t kSniffBytes = 4096;

// lower_bound gives the first key not less than `name`, which may be a different, larger key;
// hence the equality test as well as the end test.
template <std::size_t N>
std::optional<std::string_view> find(const std::array<Pair, N>& table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const Pair& p, std::string_view n) { return p.first < n; });
  if (it == table.end() || it->first != name) return std::nullopt;
  return it->second;
}

// The strict comparison also rejects a duplicate key, of which the search would only ever return
// the first.
template <std::size_t N>
constexpr bool sorted(const std::array<Pair, N>& table) {
  for (std::size_t i = 1; i < N; ++i) {
    if (!(table[i - 1].first < table[i].first)) return false;
  }
  return true;
}
// Stops the build on a misplaced row, which the binary search could otherwise miss without any
// error.
static_assert(sorted(kByExtension) && sorted(kSniffedBinary));

// Only "text/" types get the suffix, so "application/json" and "image/svg+xml" stay as they are.
std::string with_charset(std::string_view type) {
  std::string out(type);
  if (type.starts_with("text/")) out += "; charset=utf-8";
  return out;
}

}  // namespace

std::optional<std::string_view> extension_content_type(std::string_view key) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole key is the name.
  // Cutting the folders off first keeps a dot in "/.well-known/file" from counting as an
  // extension.
  std::string_view name = key.substr(key.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  // A name without a dot, or one ending in a dot such as "file.", has no extension.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  // Folds only ASCII letters, independent of the locale, so "LOGO.PNG" finds "png".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return find(kByExtension, extension);
}

std::string page_content_type(std::string_view key, std::span<const std::uint8_t> bytes) {
  auto sniffed = platform::sniff_mime_type(bytes.first(std::min(bytes.size(), kSniffBytes)));
  if (sniffed) {
    // A sniffed type outside the binary table, such as "text/html", falls through to the extension
    // here. A PNG signature in a file named "a.js" gives "image/png".
    if (auto binary = find(kSniffedBinary, *sniffed)) return std::string(*binary);
  }
  if (auto by_extension = extension_content_type(key)) return with_charset(*by_extension);
  // A file without a known extension (the association files under "/.well-known/") may still be plain
  // data; nothing that a browser would run or render as a document is taken from its content.
  if (sniffed && (*sniffed == "application/json" || *sniffed == "text/plain")) return with_charset(*sniffed);
  // Also the answer for sniffed HTML or SVG when the key has no known extension.
  return "application/octet-stream";
}

}  // namespace shell
