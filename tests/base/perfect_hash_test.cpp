#include "base/perfect_hash.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace base {
namespace {

// Path-like keys as a page bundle has them: shared folders and prefixes, hashed names, similar lengths.
std::vector<std::string> generated_keys(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  const char* folders[] = {"/", "/assets/", "/help/de/", "/help/en/", "/og/", "/assets/fonts/"};
  const char* suffixes[] = {".js", ".css", ".html", ".woff2", ".png", ""};
  std::set<std::string> keys;
  while (keys.size() < count) {
    std::string key = folders[rng() % 6];
    std::size_t length = 1 + rng() % 12;
    for (std::size_t i = 0; i < length; ++i) key += "abcdefghijklmnopqrstuvwxyz0123456789-_"[rng() % 38];
    key += suffixes[rng() % 6];
    keys.insert(key);
  }
  std::vector<std::string> out(keys.begin(), keys.end());
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

void expect_perfect(const std::vector<std::string>& keys) {
  std::vector<std::string_view> views(keys.begin(), keys.end());
  auto table = build_perfect_hash(views);
  ASSERT_TRUE(table.has_value()) << table.error();
  ASSERT_EQ(table->slot_of_key.size(), keys.size());
  std::vector<bool> used(keys.size(), false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::size_t slot = table->slot_of_key[i];
    ASSERT_LT(slot, keys.size());
    EXPECT_FALSE(used[slot]) << "two keys in slot " << slot << ", one of them " << keys[i];
    used[slot] = true;
    EXPECT_EQ(perfect_hash_lookup(table->view(), keys[i]), slot) << keys[i];
  }
}

TEST(PerfectHash, GivesEveryKeyItsOwnSlot) {
  for (std::size_t count : {1u, 2u, 3u, 7u, 64u, 445u, 1000u, 5000u}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << count << " keys, seed " << seed);
      expect_perfect(generated_keys(count, seed));
    }
  }
}

TEST(PerfectHash, HandlesKeysThatDifferInOneByte) {
  std::vector<std::string> keys;
  for (int i = 0; i < 256; ++i) keys.push_back(std::string("/assets/chunk-") + static_cast<char>(i) + ".js");
  for (int i = 0; i < 3000; ++i)
    keys.push_back("/" + std::string(static_cast<std::size_t>(i % 60), 'a') + std::to_string(i));
  keys.push_back("");
  expect_perfect(keys);
}

TEST(PerfectHash, IsTheSameForTheSameKeys) {
  auto keys = generated_keys(500, 9);
  std::vector<std::string_view> views(keys.begin(), keys.end());
  auto first = build_perfect_hash(views);
  auto second = build_perfect_hash(views);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->seed, second->seed);
  EXPECT_EQ(first->displacements, second->displacements);
  EXPECT_EQ(first->slot_of_key, second->slot_of_key);
}

TEST(PerfectHash, RefusesARepeatedKey) {
  std::vector<std::string_view> keys = {"/a.js", "/b.js", "/a.js"};
  auto table = build_perfect_hash(keys);
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error(), "repeated key: /a.js");
}

TEST(PerfectHash, AnEmptyTableFindsNothing) {
  auto table = build_perfect_hash({});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(perfect_hash_lookup(table->view(), "/index.html"), std::nullopt);
}

}  // namespace
}  // namespace base
