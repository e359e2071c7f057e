/*
 * Keeps next-page addresses in one table for the whole process and hands out random tokens for
 * them, with a mutex around every access.
 */
#include "services/microsoft/next_links.h"

#include <array>
#include <cstdint>

#include "base/base64.h"
#include "platform/secret_memory.h"

namespace services {
namespace {

std::mutex table_mutex;
std::deque<NextLinkEntry> table;

}  // namespace

LockedNextLinks lock_next_link_tokens() {
  // The result holds the mutex while it lives; calling the functions below on the same thread
  // meanwhile would deadlock.
  return LockedNextLinks(std::unique_lock(table_mutex), &table);
}

std::string remember_next_link(std::string url) {
  std::array<std::uint8_t, 16> random{};
  platform::fill_random(random);
  std::string token = base::base64url_encode(random);
  auto locked = lock_next_link_tokens();
  auto& entries = locked.entries();
  while (entries.size() >= kNextLinkCapacity) entries.pop_front();
  entries.push_back({token, std::move(url)});
  return token;
}

std::optional<std::string> find_next_link(std::string_view token) {
  auto locked = lock_next_link_tokens();
  for (const NextLinkEntry& entry : locked.entries()) {
    // Returns a copy and keeps the entry, so a token can be used again.
    if (entry.token == token) return entry.url;
  }
  return std::nullopt;
}

void clear_next_link_tokens() {
  auto locked = lock_next_link_tokens();
  locked.entries().clear();
}

}  // namespace services
