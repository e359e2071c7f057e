/*
 * Checks that sniff_mime_type names a format from raw bytes alone, first one sample at a time and
 * then from eight threads at once. The samples are written with the sv suffix because several
 * contain zero bytes, at which a plain C string would end.
 */
#include "platform/mime_sniff.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace platform {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using namespace std::string_view_literals;

TEST(MimeSniff, NamesFormatsByTheirLeadingBytes) {
  struct Case {
    std::string_view data;
    const char* type;
  };
  for (auto c : std::initializer_list<Case>{
           {"\0asm\1\0\0\0"sv, "application/wasm"},
           {"wOF2\0\1\0\0\0\0\0\x40\0\0\0\0"sv, "font/woff2"},
           {"GIF89a\1\0\1\0\0\0\0"sv, "image/gif"},
           {"%PDF-1.7\n"sv, "application/pdf"},
           {"plain words\n"sv, "text/plain"},
       }) {
    EXPECT_EQ(sniff_mime_type(bytes(c.data)), c.type) << c.type;
  }
}

// The scheme handler and benchmarks call in from several threads at once.
TEST(MimeSniff, AnswersFromManyThreadsAtOnce) {
  // Each thread adds to its own element, so the counts need no lock; the inner block joins the
  // threads before they are read.
  std::vector<int> right(8, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&right, t] {
        for (int i = 0; i < 200; ++i) {
          // Adding t makes neighbouring threads start on different formats.
          bool wasm = (i + t) % 2 == 0;
          auto type = sniff_mime_type(bytes(wasm ? "\0asm\1\0\0\0"sv : "GIF89a\1\0\1\0\0\0\0"sv));
          right[static_cast<std::size_t>(t)] += type == (wasm ? "application/wasm" : "image/gif");
        }
      });
    }
  }
  for (int count : right) EXPECT_EQ(count, 200);
}

}  // namespace
}  // namespace platform
