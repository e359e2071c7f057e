#include "base/secure.h"

#include <algorithm>

#include <openssl/crypto.h>

namespace base {

void secure_zero(void* data, std::size_t size) {
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void zeroize_string(std::string& text) {
  text.resize(text.capacity());  // never reallocates: the whole block becomes addressable
  secure_zero(text.data(), text.size());
  text.clear();
  text.shrink_to_fit();
}

void zeroize_optional_string(std::optional<std::string>& text) {
  if (text) zeroize_string(*text);
  text.reset();
}

void zeroize_bytes(std::vector<std::uint8_t>& bytes) {
  bytes.resize(bytes.capacity());
  secure_zero(bytes.data(), bytes.size());
  bytes.clear();
  bytes.shrink_to_fit();
}

void append_wiping(std::string& text, std::string_view more, std::size_t limit) {
  if (text.size() + more.size() > text.capacity()) {
    std::string grown;
    const std::size_t doubled = text.capacity() > limit / 2 ? limit : text.capacity() * 2;
    grown.reserve(std::max(text.size() + more.size(), std::min(doubled, limit)));
    grown.append(text);
    zeroize_string(text);
    text = std::move(grown);
  }
  text.append(more);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    zeroize_bytes(bytes_);
    bytes_ = std::move(other.bytes_);
  }
  return *this;
}

void SecretBytes::resize(std::size_t size) {
  if (size <= bytes_.capacity()) {
    if (size < bytes_.size()) secure_zero(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
    return;
  }
  std::vector<std::uint8_t> grown(size);
  std::copy(bytes_.begin(), bytes_.end(), grown.begin());
  zeroize_bytes(bytes_);
  bytes_ = std::move(grown);
}

}  // namespace base
