// Certificates written as PEM text, the form in which build settings carry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace base {

// The DER bytes of each "CERTIFICATE" block of `text`, in order; none for a text of white space only.
// A block's body may be broken into lines anywhere or not at all, so that a setting can hold the text on
// one line with its line breaks written as spaces. Nothing when the text holds anything but such blocks
// and white space (space, tab, CR, LF), or a body is not canonical Base64. The DER itself is not read.
std::optional<std::vector<std::vector<std::uint8_t>>> pem_certificates(std::string_view text);

}  // namespace base
