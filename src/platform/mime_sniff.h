// Content-type sniffing from a file's leading bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The media type that the system's file-type database gives for `bytes` ("image/png", "text/plain",
// "application/octet-stream", ...), without parameters. Nothing when the database cannot be loaded or
// gives no answer. Any thread.
std::optional<std::string> sniff_mime_type(std::span<const std::uint8_t> bytes);

}  // namespace platform
