// Base64 as the page sends it: sealed blobs, and the file contents of "dataBase64", "imageBase64" and
// "pdfBase64". The decoders are checked against a plain reference reading of the canonical forms, and
// every reader built on them must refuse exactly what the decoder refuses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "base/base64.h"
#include "services/downloads.h"
#include "services/native/text_reading.h"
#include "support/run_task.h"
#include "vault/sealed_blob.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

int sextet(char c, std::string_view alphabet) {
  auto at = alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The canonical reading, written as plainly as possible: whole groups of four, padding only at the end,
// and the unused low bits of the last character zero.
std::optional<std::vector<std::uint8_t>> reference_decode(std::string_view text, bool url) {
  const std::string_view alphabet = url ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                                        : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t data_chars = text.size();
  if (!url) {
    if (text.size() % 4 != 0) return std::nullopt;
    while (data_chars > 0 && text[data_chars - 1] == '=' && text.size() - data_chars < 2) --data_chars;
  }
  if (data_chars % 4 == 1) return std::nullopt;
  if (!url && text.size() - data_chars != (4 - data_chars % 4) % 4) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int v = sextet(text[i], alphabet);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  if (bits != 0) return std::nullopt;
  return out;
}

void check_decoder(std::string_view text) {
  auto decoded = base::base64_decode(text);
  auto reference = reference_decode(text, false);
  check(decoded.has_value() == reference.has_value());
  if (decoded) check(*decoded == *reference && base::base64_encode(*decoded) == text);

  auto url_decoded = base::base64url_decode(text);
  auto url_reference = reference_decode(text, true);
  check(url_decoded.has_value() == url_reference.has_value());
  if (url_decoded) check(*url_decoded == *url_reference && base::base64url_encode(*url_decoded) == text);
}

void check_sealed_blob(std::string_view text) {
  auto parts = vault::parse_sealed_blob(text);
  if (!text.starts_with(vault::kSealedBlobPrefix)) {
    check(!parts && parts.error() == vault::kNotASealedBlob);
    return;
  }
  if (!parts) {
    check(parts.error() == vault::kMalformedSealedBlob);
    return;
  }
  // An accepted blob is exactly its own parts written again.
  check(parts->nonce.size() == vault::kNonceSize);
  check(std::string(vault::kSealedBlobPrefix) + base::base64_encode(parts->nonce) + "." +
            base::base64_encode(parts->sealed) ==
        text);
}

std::filesystem::path downloads_folder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("base64-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
    return path / "Downloads";
  }();
  return folder;
}

void check_page_files(std::string_view text) {
  const bool decodes = base::base64_decode(text).has_value();
  auto image = test::run_task(services::read_text(text));
  check(!image && image.error() == (decodes ? "failed" : "bad image"));
  auto pdf = test::run_task(services::read_pdf(text));
  check(!pdf && pdf.error() == (decodes ? "failed" : "bad pdf"));

  const auto folder = downloads_folder();
  auto saved = services::save_download("fuzz.bin", text);
  if (!decodes) {
    check(!saved && saved.error() == "bad data");
  } else if (base::base64_decode(text)->empty()) {
    check(!saved && saved.error() == "size");
  } else {
    check(saved.has_value());
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_decoder(text);
  check_sealed_blob(text);
  // Writing files is slow: only texts that are short or decode take that path.
  if (size < 64 || base::base64_decode(text)) check_page_files(text);
  return 0;
}
