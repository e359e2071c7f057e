/*
 * Parses the headers of a PE file into a view that knows its data directories, its sections and
 * the byte ranges its signature digest covers. Parsing moves forward through the file, and each
 * step establishes the bounds that later reads rely on; a failure returns a reason and no image.
 * The digest ranges are built last, because they need the end of the headers, the sections and the
 * start of the certificate table. The signature lookup then works on the finished image and checks
 * the certificate entry's own header and padding.
 */
#include "platform/linux/pe_image.h"

#include <algorithm>

namespace platform::pe {
namespace {

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderOffsetField = 0x3C;
constexpr std::size_t kCoffHeaderSize = 20;
constexpr std::size_t kSectionHeaderSize = 40;
// Offsets inside the optional header, the same in both forms up to the data directories.
constexpr std::size_t kSizeOfHeadersField = 60;
constexpr std::size_t kCheckSumField = 64;
constexpr std::size_t kChecksumSize = 4;
constexpr std::size_t kDirectoryEntrySize = 8;

constexpr std::uint16_t kCertificateRevision1 = 0x0100;
constexpr std::uint16_t kCertificateRevision2 = 0x0200;
constexpr std::uint16_t kCertificateTypePkcsSignedData = 0x0002;
constexpr std::size_t kCertificateHeaderSize = 8;

// Little-endian, so the bytes 0B 02 read as 0x20B. Neither reader checks bounds: the caller must
// already have shown that the whole field lies inside the span.
std::uint16_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// True when [offset, offset + size) lies in a file of `total` bytes; computed in 64 bits, so that no sum
// of 32-bit fields can wrap.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  return offset <= total && size <= total - offset;
}

}  // namespace

std::expected<Image, std::string> Image::parse(std::span<const std::uint8_t> file) {
  const std::uint64_t total = file.size();
  if (total < kDosHeaderSize || file[0] != 'M' || file[1] != 'Z') return std::unexpected("no DOS header");
  const std::uint64_t nt = read_u32(file, kNewHeaderOffsetField);
  // The 4 signature bytes and the COFF header are checked together, which covers every read up to
  // the optional header.
  if (!fits(nt, 4 + kCoffHeaderSize, total)) return std::unexpected("PE header outside the file");
  if (file[nt] != 'P' || file[nt + 1] != 'E' || file[nt + 2] != 0 || file[nt + 3] != 0)
    return std::unexpected("no PE signature");

  const std::uint64_t coff = nt + 4;
  const std::size_t section_count = read_u16(file, coff + 2);
  const std::uint64_t optional_size = read_u16(file, coff + 16);
  const std::uint64_t optional = coff + kCoffHeaderSize;
  if (!fits(optional, optional_size, total) || optional_size < 2)
    return std::unexpected("optional header outside the file");

  Image image;
  image.file_ = file;
  const std::uint16_t magic = read_u16(file, optional);
  if (magic != kPe32Magic && magic != kPe32PlusMagic) return std::unexpected("unknown optional header magic");
  image.pe32_plus_ = magic == kPe32PlusMagic;
  // PE32+ has wider address and size fields, which push the directory count 16 bytes further along
  // than in PE32.
  const std::uint64_t count_field = image.pe32_plus_ ? 108 : 92;
  const std::uint64_t directories_at = count_field + 4;
  if (optional_size < directories_at) return std::unexpected("optional header too short");
  const std::uint64_t directory_count = read_u32(file, optional + count_field);
  // Dividing the room left gives the largest count that fits: a PE32+ optional header of 240 bytes
  // has (240 - 112) / 8 = 16 entries. The loop below relies on this for its reads.
  if (directory_count > (optional_size - directories_at) / kDirectoryEntrySize)
    return std::unexpected("data directories outside the optional header");
  for (std::uint64_t i = 0; i < directory_count; ++i) {
    const std::uint64_t at = optional + directories_at + i * kDirectoryEntrySize;
    image.directories_.push_back({read_u32(file, at), read_u32(file, at + 4)});
  }

  const std::uint64_t section_table = optional + optional_size;
  if (!fits(section_table, section_count * kSectionHeaderSize, total))
    return std::unexpected("section table outside the file");
  const std::uint64_t headers_size = read_u32(file, optional + kSizeOfHeadersField);
  // The last header range is computed as headers_size minus a position inside the optional header.
  // Requiring the headers to reach past the section table keeps that subtraction from going below
  // zero.
  if (headers_size > total || headers_size < section_table + section_count * kSectionHeaderSize)
    return std::unexpected("SizeOfHeaders does not cover the headers");

  for (std::size_t i = 0; i < section_count; ++i) {
    const std::uint64_t at = section_table + i * kSectionHeaderSize;
    Section section{.virtual_address = read_u32(file, at + 12),
                    .virtual_size = read_u32(file, at + 8),
                    .raw_size = read_u32(file, at + 16),
                    .raw_offset = read_u32(file, at + 20)};
    // Such a section is dropped before its file offset is looked at, so it takes no part in the
    // contiguity check or in address lookups.
    if (section.raw_size == 0) continue;  // no file data (uninitialised data)
    if (!fits(section.raw_offset, section.raw_size, total))
      return std::unexpected("section outside the file");
    image.sections_.push_back(section);
  }

  // The certificate table: a file offset (not an address) and a size, at the very end of the file.
  std::uint64_t signed_end = total;
  // An entry with both fields zero, like a directory list too short to hold one, means an image
  // without a certificate table.
  if (auto entry = image.data_directory(kCertificateDirectory);
      entry && (entry->address != 0 || entry->size != 0)) {
    if (entry->address == 0 || entry->size == 0) return std::unexpected("half-empty certificate table entry");
    if (!fits(entry->address, entry->size, total) || entry->address + std::uint64_t{entry->size} != total)
      return std::unexpected("certificate table is not the end of the file");
    if (entry->address < headers_size) return std::unexpected("certificate table inside the headers");
    image.certificate_table_ = Range{entry->address, entry->size};
    signed_end = entry->address;
  }

  // Headers, skipping the checksum field and the certificate-table entry when the image has one.
  const std::uint64_t checksum = optional + kCheckSumField;
  std::vector<Range>& ranges = image.digest_ranges_;
  std::uint64_t from = 0;
  // Ends the current range at the skipped field and starts the next one after it, so calls must
  // come in ascending file order. With a PE32+ optional header at 152 and headers of 1024 bytes,
  // the checksum is at 216 and the certificate entry at 296, which gives the ranges 0 to 216, 220
  // to 296 and 304 to 1024.
  auto skip = [&](std::uint64_t at, std::uint64_t size) {
    ranges.push_back({static_cast<std::size_t>(from), static_cast<std::size_t>(at - from)});
    from = at + size;
  };
  skip(checksum, kChecksumSize);
  if (image.directories_.size() > kCertificateDirectory)
    skip(optional + directories_at + kCertificateDirectory * kDirectoryEntrySize, kDirectoryEntrySize);
  ranges.push_back({static_cast<std::size_t>(from), static_cast<std::size_t>(headers_size - from)});

  // Sections in file order, each starting where the previous data ended: a gap would be bytes that the
  // digest skips and an overlap bytes that it counts twice.
  std::vector<Section> ordered = image.sections_;
  std::ranges::sort(ordered, {}, &Section::raw_offset);
  std::uint64_t end = headers_size;
  for (const Section& section : ordered) {
    // With headers of 0x400 bytes, a first section of 0x600 bytes must start at 0x400 and the next
    // at 0xA00. Two sections with the same offset fail here too, since neither is empty.
    if (section.raw_offset != end) return std::unexpected("sections are not contiguous");
    ranges.push_back({section.raw_offset, section.raw_size});
    end = section.raw_offset + std::uint64_t{section.raw_size};
  }
  if (end > signed_end) return std::unexpected("sections reach into the certificate table");
  // Data after the last section is digested as well, so appending bytes there changes the digest.
  if (end < signed_end)
    ranges.push_back({static_cast<std::size_t>(end), static_cast<std::size_t>(signed_end - end)});
  std::erase_if(ranges, [](const Range& range) { return range.size == 0; });
  return image;
}

std::optional<DataDirectory> Image::data_directory(std::size_t index) const {
  if (index >= directories_.size()) return std::nullopt;
  return directories_[index];
}

// A section at address 0x1000 with 0x200 raw bytes at file offset 0x400 maps 0x1010 to 0x410.
// Asking for 0x20 bytes at 0x11F0 gives nothing, because only 0x10 remain. Addresses beyond a
// section's raw data have no bytes in the file.
std::optional<std::size_t> Image::rva_to_offset(std::uint32_t rva, std::uint32_t size) const {
  for (const Section& section : sections_) {
    if (rva < section.virtual_address) continue;
    const std::uint64_t into = rva - section.virtual_address;
    if (into < section.raw_size && size <= section.raw_size - into)
      return static_cast<std::size_t>(section.raw_offset + into);
  }
  return std::nullopt;
}

std::expected<std::span<const std::uint8_t>, SignatureBlobError> signature_blob(const Image& image) {
  auto table = image.certificate_table();
  if (!table) return std::unexpected(SignatureBlobError::absent);
  auto bytes = image.bytes().subspan(table->offset, table->size);
  if (bytes.size() < kCertificateHeaderSize) return std::unexpected(SignatureBlobError::malformed);
  const std::uint64_t length = read_u32(bytes, 0);
  const std::uint16_t revision = read_u16(bytes, 4);
  const std::uint16_t type = read_u16(bytes, 6);
  if (length <= kCertificateHeaderSize || length > bytes.size())
    return std::unexpected(SignatureBlobError::malformed);
  if (revision != kCertificateRevision1 && revision != kCertificateRevision2)
    return std::unexpected(SignatureBlobError::malformed);
  // A well-formed entry of another type counts as no signature rather than as damage; the length
  // and revision checks come first.
  if (type != kCertificateTypePkcsSignedData) return std::unexpected(SignatureBlobError::absent);
  // Entries are aligned to eight bytes; anything past this entry's padding would be a second entry or
  // data that no signature covers.
  const std::uint64_t padded = (length + 7) & ~std::uint64_t{7};
  // An entry of 1001 bytes is padded to 1008, so the table may hold 1001 to 1008 bytes, and those
  // past the entry must be zero.
  if (bytes.size() > padded) return std::unexpected(SignatureBlobError::malformed);
  if (!std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(length), bytes.end(),
                   [](std::uint8_t b) { return b == 0; }))
    return std::unexpected(SignatureBlobError::malformed);
  return bytes.subspan(kCertificateHeaderSize, length - kCertificateHeaderSize);
}

}  // namespace platform::pe
