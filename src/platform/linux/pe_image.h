// Portable-executable files read for their signature and their resources.
//
// The reader trusts nothing in the file: every offset, size and count is checked against the file before
// it is used, and a layout that would leave bytes outside the signed digest is refused as malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::pe {

struct Range {
  std::size_t offset = 0;
  std::size_t size = 0;
};

struct DataDirectory {
  std::uint32_t address = 0;  // a relative virtual address; a file offset for the certificate table
  std::uint32_t size = 0;
};

inline constexpr std::size_t kResourceDirectory = 2;
inline constexpr std::size_t kCertificateDirectory = 4;

class Image {
 public:
  // Reads the headers and the section table of `file`, which must outlive the image. Refused (with a
  // reason for diagnostics): anything that is not a PE32 or PE32+ image, offsets or sizes that leave the
  // file, sections that overlap each other or the headers or leave gaps between them, and a certificate
  // table that is not the very end of the file. Those rules make the digest ranges cover every byte of
  // the file except the three that the signature cannot cover.
  static std::expected<Image, std::string> parse(std::span<const std::uint8_t> file);
  // The image keeps a view of the bytes, so a buffer about to vanish cannot be read.
  static std::expected<Image, std::string> parse(std::vector<std::uint8_t>&&) = delete;

  std::span<const std::uint8_t> bytes() const { return file_; }
  bool pe32_plus() const { return pe32_plus_; }

  // The bytes the Authenticode image digest covers, in file order: the headers without the checksum field
  // and the certificate-table directory entry, then each section's raw data in file order, then any data
  // after the last section up to the certificate table.
  const std::vector<Range>& digest_ranges() const { return digest_ranges_; }
  // The certificate table; nothing when the image has none.
  std::optional<Range> certificate_table() const { return certificate_table_; }
  // The data directory entry `index`; nothing when the image has fewer entries.
  std::optional<DataDirectory> data_directory(std::size_t index) const;
  // The file offset of `size` bytes at the relative virtual address `rva`, when all of them lie in one
  // section's raw data.
  std::optional<std::size_t> rva_to_offset(std::uint32_t rva, std::uint32_t size) const;

 private:
  struct Section {
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_size = 0;
    std::uint32_t raw_offset = 0;
  };

  Image() = default;

  std::span<const std::uint8_t> file_;
  bool pe32_plus_ = false;
  std::vector<DataDirectory> directories_;
  std::vector<Section> sections_;
  std::vector<Range> digest_ranges_;
  std::optional<Range> certificate_table_;
};

enum class SignatureBlobError {
  absent,     // no certificate table, or its entry is not PKCS#7 signed data
  malformed,  // the entry's length, revision or padding is wrong
};

// The PKCS#7 SignedData of the image's one WIN_CERTIFICATE entry (revision 1.0 or 2.0, type PKCS signed
// data). What follows the entry up to the end of the table may only be zero padding to eight bytes, so
// the table carries nothing that the signature does not vouch for. The returned bytes may end in zero
// padding after the DER object.
std::expected<std::span<const std::uint8_t>, SignatureBlobError> signature_blob(const Image& image);

}  // namespace platform::pe
