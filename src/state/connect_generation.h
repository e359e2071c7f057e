// The connect generations: one process-wide counter per cloud drive that a disconnect (or erasing the
// vault) advances, so that a sign-in or pick still in flight learns that the user has left meanwhile.
// A flow takes a snapshot when it starts; when the counter has moved on, a waiting flow gives up with
// "cancelled" and a finished exchange does not store what it obtained.
#pragma once

#include <atomic>
#include <cstdint>

namespace state {

class ConnectGeneration {
 public:
  std::uint64_t snapshot() const { return value_.load(); }
  bool changed_since(std::uint64_t snapshot) const { return value_.load() != snapshot; }
  // Called immediately before the stored sign-in is deleted.
  void advance() { value_.fetch_add(1); }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// The Microsoft sign-in and its exchanges.
inline ConnectGeneration microsoft_connect_generation;
// The Google sign-in and the picker.
inline ConnectGeneration google_connect_generation;

}  // namespace state
