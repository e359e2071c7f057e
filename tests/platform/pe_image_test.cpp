/*
 * Builds small PE files in memory, damages or extends them by writing at fixed offsets, and checks
 * what Image::parse and signature_blob make of them. The digest tests compare the ranges to be
 * hashed with a list of offsets worked out here. The refusal tests expect one exact reason for
 * each damaged layout. Parsing judges only where the certificate table lies; what is inside it is
 * left to signature_blob, which is tested on its own.
 */
#include "platform/linux/pe_image.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/code_signing.h"

namespace {

using platform::pe::Image;
using platform::pe::SignatureBlobError;
using test::Bytes;
using test::put16;
using test::put32;

// Offsets in the images that build_pe writes.
constexpr std::size_t kCoff = 0x44;
constexpr std::size_t kOptional = test::kOptionalHeaderOffset;
// The PE32+ optional header is 112 bytes of fields and 16 data directories of 8 bytes: 112 + 128 =
// 240. Each section header after it takes 40 bytes.
constexpr std::size_t kSections = kOptional + 240;  // PE32+
constexpr std::size_t kSecondSection = kSections + 40;
// The certificate table is data directory 4, at 8 bytes a directory. The directories start 112
// bytes into a PE32+ optional header and 96 bytes into a PE32 one, which gives 144 and 128.
std::size_t certificate_entry(bool pe32_plus) {
  return kOptional + (pe32_plus ? 112 : 96) + 4 * 8;
}

// The image with `table` appended as its certificate table.
Bytes with_certificate_table(Bytes image, const Bytes& table) {
  // The entry holds a file offset, not a memory address. It has to be taken before the insert
  // below, while the size is still the place where the table will start. The image must be PE32+.
  put32(image, certificate_entry(true), static_cast<std::uint32_t>(image.size()));
  put32(image, certificate_entry(true) + 4, static_cast<std::uint32_t>(table.size()));
  image.insert(image.end(), table.begin(), table.end());
  return image;
}

// `length` is what the entry claims and `total` is what it really occupies, so the two can
// disagree on purpose. With 13 and 16, bytes 8 to 12 hold 0x30 and bytes 13 to 15 stay zero as
// padding.
Bytes win_certificate(std::uint32_t length, std::uint16_t revision, std::uint16_t type, std::size_t total) {
  Bytes entry(total, 0);
  put32(entry, 0, length);
  put16(entry, 4, revision);
  put16(entry, 6, type);
  for (std::size_t i = 8; i < std::min<std::size_t>(length, total); ++i) entry[i] = 0x30;
  return entry;
}

// Every byte offset the ranges cover, in order.
std::vector<std::size_t> covered(const Image& image) {
  std::vector<std::size_t> out;
  for (const auto& range : image.digest_ranges()) {
    // Listing single offsets makes a gap, an overlap or a wrong order in the ranges show up as a
    // plain difference, however the ranges are split.
    for (std::size_t i = 0; i < range.size; ++i) out.push_back(range.offset + i);
  }
  return out;
}

TEST(PeImage, DigestCoversEveryByteButChecksumEntryAndTable) {
  struct Case {
    const char* name;
    Bytes file;
    bool pe32_plus;
    // Where the hashed part ends: after the overlay, and before the certificate table if there is
    // one.
    std::size_t signed_end;
  };
  const Bytes signed32 = test::sign_pe(test::build_pe(test::PeSpec().pe32().overlay(Bytes(24, 9))),
                                       test::signing_pki().stamped());
  for (const Case& c : std::initializer_list<Case>{
           {"unsigned PE32+ with an overlay", test::build_pe(test::PeSpec().overlay(Bytes(100, 1))), true,
            test::kSectionsEnd + 100},
           {"signed PE32", signed32, false, test::kSectionsEnd + 24},
       }) {
    auto image = Image::parse(c.file);
    ASSERT_TRUE(image) << c.name << ": " << image.error();
    EXPECT_EQ(image->pe32_plus(), c.pe32_plus);
    std::vector<std::size_t> expected;
    // The checksum is at the same place in both formats; only the certificate entry moves.
    const std::size_t checksum = kOptional + 64;
    const std::size_t entry = certificate_entry(c.pe32_plus);
    for (std::size_t i = 0; i < c.signed_end; ++i) {
      if ((i >= checksum && i < checksum + 4) || (i >= entry && i < entry + 8)) continue;
      expected.push_back(i);
    }
    EXPECT_EQ(covered(*image), expected) << c.name;
    // The file goes on past signed_end only when it was signed, so that tells whether a table must
    // be found.
    EXPECT_EQ(image->certificate_table().has_value(), c.signed_end < c.file.size()) << c.name;
  }
}

TEST(PeImage, ImageWithFewDataDirectoriesHasNoCertificateEntryToSkip) {
  Bytes file = test::build_pe(test::PeSpec().no_version());
  // This field is the number of data directories. With 4, the certificate entry at index 4 does
  // not exist, so the bytes in its place are hashed like others and only the 4 checksum bytes are
  // left out.
  put32(file, kOptional + 108, 4);  // directories 0-3 only
  auto image = Image::parse(file);
  ASSERT_TRUE(image) << image.error();
  EXPECT_FALSE(image->data_directory(4));
  EXPECT_EQ(covered(*image).size(), file.size() - 4);
}

TEST(PeImage, MalformedLayoutsAreRefused) {
  const Bytes good = test::build_pe();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    const char* reason;
  };
  // An edit has to get past the checks that come before the one it aims at, which is why some
  // entries change more than one field or resize the file as well.
  for (const Case& c : std::initializer_list<Case>{
           {"empty", [](Bytes& b) { b.clear(); }, "no DOS header"},
           {"shorter than the DOS header", [](Bytes& b) { b.resize(63); }, "no DOS header"},
           {"no MZ", [](Bytes& b) { b[0] = 'N'; }, "no DOS header"},
           {"PE header beyond the end", [](Bytes& b) { put32(b, 0x3C, 0xFFFFFFF0); },
            "PE header outside the file"},
           {"PE header cut off", [](Bytes& b) { put32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 10)); },
            "PE header outside the file"},
           {"no PE signature", [](Bytes& b) { b[0x42] = 'X'; }, "no PE signature"},
           {"ROM image magic", [](Bytes& b) { put16(b, kOptional, 0x107); }, "unknown optional header magic"},
           {"optional header shorter than its fields", [](Bytes& b) { put16(b, kCoff + 16, 100); },
            "optional header too short"},
           {"more data directories than the header holds",
            [](Bytes& b) { put32(b, kOptional + 108, 0xFFFFFFFF); },
            "data directories outside the optional header"},
           {"section table beyond the end", [](Bytes& b) { put16(b, kCoff + 2, 0xFFFF); },
            "section table outside the file"},
           {"SizeOfHeaders beyond the end", [](Bytes& b) { put32(b, kOptional + 60, 0x10000000); },
            "SizeOfHeaders does not cover the headers"},
           {"SizeOfHeaders inside the section table",
            [](Bytes& b) { put32(b, kOptional + 60, kSections + 10); },
            "SizeOfHeaders does not cover the headers"},
           {"section data beyond the end", [](Bytes& b) { put32(b, kSecondSection + 20, 0xFFFFFF00); },
            "section outside the file"},
           {"gap between sections",
            [](Bytes& b) {
              // The second section moves on by 0x10 and the file grows by as much, so the section
              // still fits and the gap is the only fault.
              put32(b, kSecondSection + 20, 0x410);
              b.resize(b.size() + 0x10);
            },
            "sections are not contiguous"},
           {"overlapping sections", [](Bytes& b) { put32(b, kSecondSection + 20, 0x300); },
            "sections are not contiguous"},
           {"section overlapping the headers", [](Bytes& b) { put32(b, kOptional + 60, 0x210); },
            "sections are not contiguous"},
           {"half-empty certificate entry", [](Bytes& b) { put32(b, certificate_entry(true), 0x600); },
            "half-empty certificate table entry"},
           {"certificate table short of the end",
            [](Bytes& b) {
              b.resize(0x700);
              // The table would end at 0x600 + 0x80 = 0x680, short of the file's 0x700 bytes.
              put32(b, certificate_entry(true), 0x600);
              put32(b, certificate_entry(true) + 4, 0x80);
            },
            "certificate table is not the end of the file"},
           {"certificate table over the sections",
            [](Bytes& b) {
              // The table would run from 0x500 to 0x600, and its start lies within section data.
              put32(b, certificate_entry(true), 0x500);
              put32(b, certificate_entry(true) + 4, 0x100);
            },
            "sections reach into the certificate table"},
           {"certificate table inside the headers",
            [](Bytes& b) {
              put32(b, certificate_entry(true), 0x100);
              // The size is chosen so that the table ends exactly at the end of the file, which
              // leaves its start as the fault.
              put32(b, certificate_entry(true) + 4, static_cast<std::uint32_t>(b.size() - 0x100));
            },
            "certificate table inside the headers"},
       }) {
    Bytes file = good;
    c.edit(file);
    auto parsed = Image::parse(file);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error(), c.reason) << c.name;
  }
}

TEST(PeImage, SignatureBlobIsTheOneSignedDataEntry) {
  const Bytes image = test::build_pe();
  struct Case {
    const char* name;
    Bytes table;
    std::optional<SignatureBlobError> error;
    std::size_t blob_size;
  };
  // The claimed length is 13, so bytes 13 to 15 are padding. Setting the last of them must be
  // refused, though the same entry with zeros is accepted.
  Bytes dirty_padding = win_certificate(13, 0x0200, 2, 16);
  dirty_padding[15] = 1;
  for (const Case& c : std::initializer_list<Case>{
           {"revision 2", win_certificate(16, 0x0200, 2, 16), std::nullopt, 8},
           {"revision 1", win_certificate(16, 0x0100, 2, 16), std::nullopt, 8},
           {"padded to eight bytes", win_certificate(13, 0x0200, 2, 16), std::nullopt, 5},
           {"unknown revision", win_certificate(16, 0x0300, 2, 16), SignatureBlobError::malformed, 0},
           {"X.509 certificate entry", win_certificate(16, 0x0200, 1, 16), SignatureBlobError::absent, 0},
           {"length below the header", win_certificate(8, 0x0200, 2, 16), SignatureBlobError::malformed, 0},
           {"length beyond the table", win_certificate(24, 0x0200, 2, 16), SignatureBlobError::malformed, 0},
           {"a second entry", win_certificate(16, 0x0200, 2, 32), SignatureBlobError::malformed, 0},
           {"non-zero padding", dirty_padding, SignatureBlobError::malformed, 0},
       }) {
    const Bytes file = with_certificate_table(image, c.table);
    auto parsed = Image::parse(file);
    // Parsing must succeed even for the bad entries, so that the errors below come from
    // signature_blob.
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
    auto blob = platform::pe::signature_blob(*parsed);
    if (c.error) {
      ASSERT_FALSE(blob) << c.name;
      EXPECT_EQ(blob.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(blob) << c.name;
      // The blob is the claimed length without the 8-byte entry header: 16 gives 8, and 13 gives 5
      // with the padding left out.
      EXPECT_EQ(blob->size(), c.blob_size) << c.name;
    }
  }
  auto unsigned_image = Image::parse(image);
  ASSERT_TRUE(unsigned_image);
  // An image with no table is reported as absent, like one whose entry is of another type, and not
  // as malformed.
  EXPECT_EQ(platform::pe::signature_blob(*unsigned_image).error(), SignatureBlobError::absent);
}

TEST(PeImage, AddressesMapIntoOneSectionsData) {
  const Bytes file = test::build_pe();
  auto image = Image::parse(file);
  ASSERT_TRUE(image);
  // The second argument is a size, and the whole range has to fit. The first call takes all 0x200
  // bytes from 0x1000, so 0x11F0 + 0x20 = 0x1210 is past the end at 0x1200. In 32 bits 0x2000 +
  // 0xFFFFFFFF would wrap to 0x1FFF and seem to fit.
  EXPECT_EQ(image->rva_to_offset(0x1000, 0x200), test::kTextOffset);
  EXPECT_EQ(image->rva_to_offset(0x2010, 0x10), test::kResourceOffset + 0x10);
  EXPECT_FALSE(image->rva_to_offset(0x11F0, 0x20));        // runs past the section's data
  EXPECT_FALSE(image->rva_to_offset(0x0FFF, 1));           // before every section
  EXPECT_FALSE(image->rva_to_offset(0x2000, 0xFFFFFFFF));  // a size that would wrap
}

}  // namespace
