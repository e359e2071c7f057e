#include "base/pem.h"

#include <string>

#include "base/base64.h"

namespace base {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
constexpr std::string_view kWhiteSpace = " \t\r\n";

void skip_white_space(std::string_view& text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  text.remove_prefix(first == std::string_view::npos ? text.size() : first);
}

}  // namespace

std::optional<std::vector<std::vector<std::uint8_t>>> pem_certificates(std::string_view text) {
  std::vector<std::vector<std::uint8_t>> out;
  for (skip_white_space(text); !text.empty(); skip_white_space(text)) {
    if (!text.starts_with(kBegin)) return std::nullopt;
    text.remove_prefix(kBegin.size());
    const std::size_t end = text.find(kEnd);
    if (end == std::string_view::npos) return std::nullopt;
    std::string body;
    for (char c : text.substr(0, end)) {
      if (kWhiteSpace.find(c) == std::string_view::npos) body += c;
    }
    auto der = base64_decode(body);
    if (!der || der->empty()) return std::nullopt;
    out.push_back(std::move(*der));
    text.remove_prefix(end + kEnd.size());
  }
  return out;
}

}  // namespace base
