// Reading text with the operating system's own facilities: the text in a picture and the text of a PDF
// document. This platform has neither. Both commands check and decode their argument and then answer
// "failed", which the page takes as "no text" and carries on without it.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

namespace services {

// Longest accepted Base64 texts, checked before anything is decoded.
inline constexpr std::size_t kMaxImageBase64Bytes = 40'000'000;
inline constexpr std::size_t kMaxPdfBase64Bytes = 140'000'000;

// "too large", "bad image" or "failed".
asio::awaitable<std::expected<void, std::string>> read_text(std::string_view image_base64);
// "too large", "bad pdf" or "failed".
asio::awaitable<std::expected<void, std::string>> read_pdf(std::string_view pdf_base64);

}  // namespace services
