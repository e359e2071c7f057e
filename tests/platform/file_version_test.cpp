/*
 * These tests build small PE images in memory and ask read_file_version for the version numbers in
 * their resources. One test reads intact images; the other damages a good image at one known
 * offset per case and checks the error. The offsets below follow the resource tree from type to
 * name to language, then to the data entry and the block itself.
 */
#include "platform/file_version.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/code_signing.h"

namespace {

using platform::FileVersionError;
using test::Bytes;
using test::put16;
using test::put32;

// Where build_pe puts the parts of its version resource.
constexpr std::size_t kTree = test::kResourceOffset;
// A directory is a 16-byte header followed by 8-byte entries. The first entry is therefore at 16,
// the next directory starts at 0x18 with its entry at 0x28, and the third starts at 0x30 with its
// entry at 0x40.
constexpr std::size_t kTypeEntry = kTree + 16;    // RT_VERSION's id, then its subdirectory
constexpr std::size_t kNameEntry = kTree + 0x28;  // name 1
constexpr std::size_t kLanguageEntry = kTree + 0x40;
constexpr std::size_t kDataEntry = kTree + 0x48;  // RVA and size of the block
// Three 16-bit fields and the 32-byte key end at 38; padding to a multiple of 4 puts the fixed
// information at 40, and its 52 bytes end at 92.
constexpr std::size_t kBlock = kTree + 0x58;      // wLength, wValueLength, wType, key, fixed info

TEST(FileVersion, ReadsTheFixedFileInformation) {
  // The two formats keep their data directories at different offsets in the optional header, so
  // the resource directory has to be found in both.
  for (bool pe32_plus : {true, false}) {
    test::PeSpec spec = test::PeSpec().version(3, 4, 5, 6);
    if (!pe32_plus) spec.pe32();
    auto version = platform::read_file_version(test::build_pe(spec));
    ASSERT_TRUE(version) << pe32_plus;
    // Each half packs two numbers, the first in the high 16 bits: 3 and 4 give 0x00030004.
    EXPECT_EQ(version->product_version_ms, 0x00030004u);
    EXPECT_EQ(version->product_version_ls, 0x00050006u);
    EXPECT_EQ(version->file_version_ms, 0x00030004u);
  }
}

// The error is absent when the tree does not lead to a version block with any size, and unreadable
// when it does but the block's location or contents do not hold up.
TEST(FileVersion, MissingAndBrokenResources) {
  const Bytes good = test::build_pe(test::PeSpec().version(3, 4, 5));
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    FileVersionError error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no resource directory", [](Bytes& b) { b = test::build_pe(test::PeSpec().no_version()); },
            FileVersionError::absent},
           {"not a PE image", [](Bytes& b) { b[0] = 0; }, FileVersionError::absent},
           {"no RT_VERSION entry", [](Bytes& b) { put32(b, kTypeEntry, 3); }, FileVersionError::absent},
           {"version under another name", [](Bytes& b) { put32(b, kNameEntry, 2); },
            FileVersionError::absent},
           {"entry count beyond the directory", [](Bytes& b) { put16(b, kTree + 14, 0xFFFF); },
            FileVersionError::absent},
           {"subdirectory beyond the tree", [](Bytes& b) { put32(b, kTypeEntry + 4, 0x8000FFF0); },
            FileVersionError::absent},
           {"language level is a leaf too early", [](Bytes& b) { put32(b, kNameEntry + 4, 0x48); },
            FileVersionError::absent},
           {"data entry beyond the tree", [](Bytes& b) { put32(b, kLanguageEntry + 4, 0xFFF0); },
            FileVersionError::absent},
           {"empty block", [](Bytes& b) { put32(b, kDataEntry + 4, 0); }, FileVersionError::absent},
           {"block outside every section", [](Bytes& b) { put32(b, kDataEntry, 0x9000); },
            FileVersionError::unreadable},
           {"block running past its section", [](Bytes& b) { put32(b, kDataEntry + 4, 0x1000); },
            FileVersionError::unreadable},
           {"wrong fixed-information signature", [](Bytes& b) { b[kBlock + 40] ^= 1; },
            FileVersionError::unreadable},
           {"value shorter than the fixed information", [](Bytes& b) { put16(b, kBlock + 2, 40); },
            FileVersionError::unreadable},
           {"block length cutting the fixed information", [](Bytes& b) { put16(b, kBlock, 60); },
            FileVersionError::unreadable},
           {"block length beyond the data", [](Bytes& b) { put16(b, kBlock, 0x2000); },
            FileVersionError::unreadable},
           {"key without its terminating NUL",
            [](Bytes& b) {
              // Overwriting from the key up to offset 92 leaves no zero character where the key
              // should end.
              for (std::size_t i = kBlock + 6; i < kBlock + 92; i += 2) put16(b, i, 'A');
            },
            FileVersionError::unreadable},
       }) {
    // Each case edits a fresh copy, so damage never adds up.
    Bytes file = good;
    c.edit(file);
    auto version = platform::read_file_version(file);
    ASSERT_FALSE(version) << c.name;
    EXPECT_EQ(version.error(), c.error) << c.name;
  }
}

}  // namespace
