// Installer staging and verification: before an update installer may run, its bytes are written into a
// fresh private folder, held open, and proven on disk (Authenticode signature, time stamp, root, signer,
// product version). Also the version triple that the update code compares.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.h"

namespace services {

// (major, minor, patch), ordered lexicographically.
struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Reads "2", "2.1", " 1.2.3 " or "1.2.3.9" (pieces after the third are ignored): white space trimmed at
// both ends, pieces split at ".", each an unsigned decimal of at most 32 bits with an optional leading
// "+"; missing second and third pieces count as 0. Nothing for an empty piece, any other character, a
// lone "+" or a value out of range ("1.", "v1.2", "1.2.3-beta", "").
std::optional<VersionTriple> parse_version(std::string_view text);

// What installers are checked against. The built-in values are fixed when the program is built.
struct InstallerPolicy {
  // The download server: installers may only come from https on this host and port (none: 443).
  std::string download_host;
  std::optional<std::uint16_t> download_port;
  // The trusted roots as DER, the signing root first and then the further roots trusted for time
  // stamps: the only certificates a signature's chains may end in.
  std::vector<std::vector<std::uint8_t>> trusted_roots;
  // 40 upper-case hexadecimal digits: the SHA-1 thumbprint of the root that the signer's chain must
  // have reached.
  std::string root_thumbprint;
  // The expected signer's display name, compared exactly.
  std::string signer;
};

// The download server's origin ("https://host[:port]"): the built-in one; test builds take
// BRIMLA_TEST_DOWNLOAD_SERVER instead when it is set.
std::string download_server_origin();

// The built-in policy. Test builds take BRIMLA_TEST_INSTALLER_ROOT_PEM (the signing root's certificate
// as PEM text), BRIMLA_TEST_INSTALLER_ROOT_THUMBPRINT and BRIMLA_TEST_INSTALLER_SIGNER instead of the
// built-in root, thumbprint and signer when they are set, so that tests can sign under a root made at
// test time; release builds read no variable. A root setting that is not PEM trusts no root from it.
InstallerPolicy installer_policy();

// Whether `name` is one that staging gives its folders: "brimla-update-" and 16 lower-case hexadecimal
// digits.
bool is_staging_folder_name(std::string_view name);

// A staged installer: the file "Brimla-setup.exe" in its own folder, held open for reading from its
// write on. Dropping it closes the file, deletes it and removes the folder; failures of those steps are
// ignored.
//
// Linux has no share modes that keep other processes from changing an open file, so "held" means
// instead: the folder is private to the user (0700) and made new under a name nobody chose before, the
// file is created new in it (never through a link) read-only (0400), the descriptor that is held is
// opened through the folder's own descriptor and must be the very file that was written, and the
// proof reads the file through that descriptor only. Another user cannot reach the file; a process of
// the same user could still change it, but such a process can equally change this one.
class StagedInstaller {
 public:
  StagedInstaller(StagedInstaller&&) noexcept;
  StagedInstaller& operator=(StagedInstaller&&) noexcept;
  ~StagedInstaller();

  const std::filesystem::path& folder_path() const;
  const std::filesystem::path& installer_path() const;
  // The held read-only descriptor of the installer file.
  const platform::ReadOnlyFile& file() const;

 private:
  struct Held;
  friend std::expected<StagedInstaller, std::string> stage_and_verify_installer(std::string_view,
                                                                                std::string_view,
                                                                                std::optional<VersionTriple>,
                                                                                std::span<const std::uint8_t>,
                                                                                const InstallerPolicy&);
  explicit StagedInstaller(std::unique_ptr<Held> held);

  std::unique_ptr<Held> held_;
};

// Stages `installer` and proves it on disk; every failure is one of the texts the update code reports.
// `download_address` is where the installer came from, `running_version` the application's own version
// and `floor` the lowest product version that may be installed.
std::expected<StagedInstaller, std::string> stage_and_verify_installer(
    std::string_view download_address, std::string_view running_version, std::optional<VersionTriple> floor,
    std::span<const std::uint8_t> installer, const InstallerPolicy& policy);
// The same with the built-in policy.
std::expected<StagedInstaller, std::string> stage_and_verify_installer(
    std::string_view download_address, std::string_view running_version, std::optional<VersionTriple> floor,
    std::span<const std::uint8_t> installer);

}  // namespace services
