// The version resource of a Windows executable.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

namespace platform {

// The fixed file information (VS_FIXEDFILEINFO) of a version resource.
struct FixedFileVersion {
  std::uint32_t file_version_ms = 0;
  std::uint32_t file_version_ls = 0;
  std::uint32_t product_version_ms = 0;
  std::uint32_t product_version_ls = 0;
};

enum class FileVersionError {
  absent,      // no version resource, or no well-formed resource directory leading to one
  unreadable,  // the version resource is there but its fixed file information cannot be read
};

// Reads the VS_VERSIONINFO resource of the PE image `file` (type RT_VERSION, name 1, its first language)
// and the VS_FIXEDFILEINFO at its root.
std::expected<FixedFileVersion, FileVersionError> read_file_version(std::span<const std::uint8_t> file);

}  // namespace platform
