// The list continuation table: Graph's next-page URLs kept in this process behind short random tokens,
// so that the page never sees or chooses a URL that is fetched with the user's token.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace services {

// The table keeps the most recent entries only.
inline constexpr std::size_t kNextLinkCapacity = 32;

struct NextLinkEntry {
  std::string token;  // 16 random bytes as unpadded Base64url: 22 characters
  std::string url;
};

// Exclusive access to the table for as long as the object lives.
class LockedNextLinks {
 public:
  std::deque<NextLinkEntry>& entries() { return *entries_; }

 private:
  friend LockedNextLinks lock_next_link_tokens();
  LockedNextLinks(std::unique_lock<std::mutex> lock, std::deque<NextLinkEntry>* entries)
      : lock_(std::move(lock)), entries_(entries) {}
  std::unique_lock<std::mutex> lock_;
  std::deque<NextLinkEntry>* entries_;
};

LockedNextLinks lock_next_link_tokens();

// Stores `url` under a new token, dropping the oldest entry when the table is full, and answers the
// token.
std::string remember_next_link(std::string url);
// The URL kept under exactly this token; looking it up does not remove it.
std::optional<std::string> find_next_link(std::string_view token);
// Drops every entry: on a disconnect and when the vault is erased.
void clear_next_link_tokens();

}  // namespace services
