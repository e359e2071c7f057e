#include "base/perfect_hash.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>

namespace base {
namespace {

// About four keys per bucket keeps the displacement search short while the table stays small.
constexpr std::size_t kKeysPerBucket = 4;
// A bucket that finds no free slots within this many displacements starts the build over with another
// seed; that happens when two keys share their whole 64-bit hash, or by bad luck.
constexpr std::uint32_t kMaxDisplacement = 1u << 20;
constexpr int kMaxSeeds = 64;

bool try_seed(std::span<const std::string_view> keys, std::uint64_t seed, PerfectHash& out) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = std::max<std::size_t>(1, (n + kKeysPerBucket - 1) / kKeysPerBucket);
  std::vector<std::uint64_t> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = perfect_hash_key(keys[i], seed);
    buckets[perfect_hash_bucket(hashes[i], bucket_count)].push_back(i);
  }
  // The fullest buckets go first, while most slots are still free.
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() != buckets[b].size() ? buckets[a].size() > buckets[b].size() : a < b;
  });

  std::vector<bool> taken(n, false);
  std::vector<std::uint32_t> displacements(bucket_count, 0);
  std::vector<std::size_t> slot_of_key(n, 0);
  std::vector<std::size_t> trial;
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    if (members.empty()) break;
    bool placed = false;
    for (std::uint32_t d = 0; d < kMaxDisplacement && !placed; ++d) {
      trial.clear();
      placed = true;
      for (std::size_t i : members) {
        std::size_t slot = perfect_hash_slot(hashes[i], d, n);
        if (taken[slot] || std::find(trial.begin(), trial.end(), slot) != trial.end()) {
          placed = false;
          break;
        }
        trial.push_back(slot);
      }
      if (placed) {
        displacements[b] = d;
        for (std::size_t k = 0; k < members.size(); ++k) {
          taken[trial[k]] = true;
          slot_of_key[members[k]] = trial[k];
        }
      }
    }
    if (!placed) return false;
  }
  out.seed = seed;
  out.displacements = std::move(displacements);
  out.slot_of_key = std::move(slot_of_key);
  return true;
}

}  // namespace

std::expected<PerfectHash, std::string> build_perfect_hash(std::span<const std::string_view> keys) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(keys.size());
  for (auto key : keys) {
    if (!seen.insert(key).second) return std::unexpected("repeated key: " + std::string(key));
  }
  PerfectHash result;
  if (keys.empty()) return result;
  for (int attempt = 0; attempt < kMaxSeeds; ++attempt) {
    if (try_seed(keys, 0x5eed0000u + static_cast<std::uint64_t>(attempt), result)) return result;
  }
  return std::unexpected("no perfect hash found for " + std::to_string(keys.size()) + " keys");
}

}  // namespace base
