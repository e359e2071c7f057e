// A minimal perfect hash over a fixed key set, built once (at pack time) and then only evaluated.
//
// Evaluation hashes the key bytes once; the 64-bit result picks a bucket, and the bucket's displacement,
// mixed into the same hash, picks the slot. Every key of the set lands in its own slot of a table exactly
// as large as the set; a key outside the set lands somewhere too, so the caller compares the key stored in
// that slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct PerfectHashView {
  std::uint64_t seed = 0;
  std::span<const std::uint32_t> displacements;  // one per bucket
  std::size_t size = 0;                          // slots, equal to the number of keys
};

constexpr std::uint64_t perfect_hash_mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// The one pass over the key's bytes.
constexpr std::uint64_t perfect_hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ perfect_hash_mix(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return perfect_hash_mix(h ^ key.size());
}

constexpr std::size_t perfect_hash_bucket(std::uint64_t hash, std::size_t buckets) {
  return static_cast<std::size_t>(((hash >> 32) * buckets) >> 32);
}

// Both reductions to a range multiply instead of dividing: the high half of (32 random bits * n).
constexpr std::size_t perfect_hash_slot(std::uint64_t hash, std::uint32_t displacement, std::size_t size) {
  return static_cast<std::size_t>(
      ((perfect_hash_mix(hash + displacement * 0x9e3779b97f4a7c15ULL) >> 32) * size) >> 32);
}

// The slot that `key` would occupy; nothing for an empty table.
constexpr std::optional<std::size_t> perfect_hash_lookup(const PerfectHashView& table, std::string_view key) {
  if (table.size == 0 || table.displacements.empty()) return std::nullopt;
  std::uint64_t h = perfect_hash_key(key, table.seed);
  return perfect_hash_slot(h, table.displacements[perfect_hash_bucket(h, table.displacements.size())],
                           table.size);
}

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;
  // slot_of_key[i] is the slot of keys[i].
  std::vector<std::size_t> slot_of_key;

  PerfectHashView view() const { return {seed, displacements, slot_of_key.size()}; }
};

// Builds the table for `keys`, which must be distinct; a repeated key is an error naming it. The result
// depends only on the keys and their order, so repeated builds produce the same tables.
std::expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string_view> keys);

}  // namespace base
