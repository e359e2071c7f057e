// The Content-Type of a served page file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

// The media type that the key's extension names ("text/javascript" for ".js"), or nothing.
std::optional<std::string_view> extension_content_type(std::string_view key);

// The file's leading bytes decide when they show a binary format (an image, a font, WebAssembly, ...);
// otherwise the extension does. Sniffed text answers never override the extension: the sniffer takes a
// script for C or plain text, and a file must never become a document by its content. Text types get
// "; charset=utf-8", because the engine would otherwise decode them as Latin-1.
std::string page_content_type(std::string_view key, std::span<const std::uint8_t> bytes);

}  // namespace shell
