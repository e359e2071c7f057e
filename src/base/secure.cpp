#include "base/secure.h"

#include <algorithm>
#include <cstring>

namespace base {

void secure_zero(void* data, std::size_t size) {
  if (data == nullptr || size == 0) return;
  // The library's wide stores, then a barrier that tells the compiler the zeros may be read: without it a
  // store into memory about to be freed could be dropped. (OpenSSL's cleanse stores eight bytes at a time,
  // four times slower on the megabytes a command carries.)
  std::memset(data, 0, size);
  asm volatile("" : : "r"(data) : "memory");
}

void zeroize_string(std::string& text) {
  // The whole block becomes addressable without being written first (the zeros go in once, below); it
  // never reallocates.
  text.resize_and_overwrite(text.capacity(), [](char*, std::size_t size) { return size; });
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

void reserve_wiping(std::string& text, std::size_t capacity) {
  if (capacity <= text.capacity()) return;
  std::string grown;
  grown.reserve(capacity);
  grown.append(text);
  zeroize_string(text);
  text = std::move(grown);
}

void append_wiping(std::string& text, std::string_view more, std::size_t limit) {
  if (text.size() + more.size() > text.capacity()) {
    const std::size_t doubled = text.capacity() > limit / 2 ? limit : text.capacity() * 2;
    reserve_wiping(text, std::max(text.size() + more.size(), std::min(doubled, limit)));
  }
  text.append(more);
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // Without this test a self-move would wipe the very bytes it should keep.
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
  // Growing by hand keeps the old block reachable for wiping; the vector's own reallocation would
  // free it with the secret still inside.
  std::vector<std::uint8_t> grown(size);
  std::copy(bytes_.begin(), bytes_.end(), grown.begin());
  zeroize_bytes(bytes_);
  bytes_ = std::move(grown);
}

}  // namespace base
