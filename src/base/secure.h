// Overwriting memory that held a secret before it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Writes zeros that the optimiser may not remove.
void secure_zero(void* data, std::size_t size);

// Overwrites the text's whole allocation (its capacity, not only its length) with zeros, then releases it.
void zeroize_string(std::string& text);
void zeroize_optional_string(std::optional<std::string>& text);
void zeroize_bytes(std::vector<std::uint8_t>& bytes);

// Gives a text that holds a secret room for `capacity` bytes: when it must grow, it moves to a block of
// exactly that size and its old block is zeroed before it is released.
void reserve_wiping(std::string& text, std::size_t capacity);

// Appends to a text that holds a secret. When the text must grow, it moves to a block twice as large,
// but never past `limit` (the caller has checked that the bytes fit), and its old block is zeroed before
// it is released, so no copy of the text stays behind in freed memory.
void append_wiping(std::string& text, std::string_view more, std::size_t limit = SIZE_MAX);

// Zeroes a text that holds a secret when the scope ends, on every way out of it.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { zeroize_string(text_); }

 private:
  std::string& text_;
};

// A byte buffer that is zeroed when it is dropped. It never reallocates behind the caller's back: grow it
// with `resize` only, which zeroes the old block.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size) {}
  SecretBytes(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { zeroize_bytes(bytes_); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  void resize(std::size_t size);
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace base
