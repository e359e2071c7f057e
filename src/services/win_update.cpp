/*
 * Puts a downloaded installer on disk in a fresh folder, checks its Authenticode signature and
 * product version, and returns an owner that deletes both file and folder when dropped. The
 * address and running version are checked before the disk is touched. The installer is then
 * written, reopened and read back through the held descriptor, and those bytes are what the
 * signature and version checks see. `InstallerPolicy`, built from the deployment settings,
 * supplies the permitted download host and port, the trusted roots, the root thumbprint and the
 * signer's name.
 */
#include "services/win_update.h"

#include <atomic>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/pem.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "base/utf8.h"
#include "deployment_settings.h"
#include "platform/authenticode.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace services {
namespace {

// Used both to make folder names and to recognise them, so after a change `is_staging_folder_name`
// no longer matches folders made under the earlier prefix.
constexpr std::string_view kFolderPrefix = "brimla-update-";
constexpr std::string_view kInstallerName = "Brimla-setup.exe";
// Created read-only: the descriptor that writes it is the only one that ever may.
constexpr unsigned kInstallerMode = 0400;
// The caller's buffer for the signer's name holds 256 UTF-16 units, the terminating NUL included.
constexpr std::size_t kSignerNameUnits = 255;

// Incremented by every staging, so that two stagings in one process never compute the same folder name
// from the same clock reading.
std::atomic<std::uint64_t> STAGE_COUNTER{0};

// Reads one run of decimal digits after at most one "+": "+7" and "007" both give 7, while "+", ""
// and "-1" give nothing.
std::optional<std::uint32_t> read_version_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` is at most 4294967295 before the next multiplication
    // and the 64-bit arithmetic cannot wrap. "4294967296" is refused here.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// An empty `download_host` refuses every address. `installer_policy` leaves it empty when the
// configured origin does not parse or is not https, so a bad setting blocks staging.
bool download_address_allowed(std::string_view address, const InstallerPolicy& policy) {
  auto url = base::parse_url(address);
  // The parser drops a written default port (":443"), so `port()` is set only for another one.
  return url && url->scheme() == "https" && !policy.download_host.empty() &&
         url->host() == policy.download_host && url->port() == policy.download_port &&
         !url->has_credentials() && url->path().starts_with("/win/");
}

std::string stage_folder_name() {
  const std::uint64_t count = STAGE_COUNTER.fetch_add(1);
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 counts as 0, because casting a negative count would give a huge
  // number.
  const std::uint64_t nanoseconds =
      since_epoch.count() > 0 ? static_cast<std::uint64_t>(since_epoch.count()) : 0;
  // With process id 1, count 2 and a clock reading of 0 the value is 0x100000002, and the padded
  // suffix is "0000000100000002".
  const std::uint64_t value = (std::uint64_t{platform::current_process_id()} << 32) ^ count ^ nanoseconds;
  return fmt::format("{}{:016x}", kFolderPrefix, value);
}

// Two digits per byte, so 0x0A becomes "0A". The upper case must agree with `installer_policy`,
// since the thumbprints are compared as plain text.
std::string hex_upper(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += fmt::format("{:02X}", b);
  return out;
}

std::string to_upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The name as it fits the caller's name buffer: at most 255 UTF-16 units, cut before a character that
// would not fit whole. `name` is well-formed UTF-8.
std::string fit_signer_name(std::string name) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto lead = static_cast<unsigned char>(name[i]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte
    // A lead byte of 0xF0 or more starts a character outside the basic plane, which takes a
    // surrogate pair in UTF-16. After 254 units such a character would make 256, so the name is
    // cut at its lead byte and keeps 254.
    const std::size_t needed = lead >= 0xF0 ? 2 : 1;
    if (units + needed > kSignerNameUnits) {
      name.resize(i);
      break;
    }
    units += needed;
  }
  return name;
}

#ifdef BRIMLA_TESTING
// A variable set to the empty string counts as unset, so the deployment value stays in force.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}
#endif

}  // namespace

// Owns the staged files on disk. It lives behind a `unique_ptr`, so moving a `StagedInstaller`
// hands over the pointer and the clean-up runs once, for the last owner.
struct StagedInstaller::Held {
  platform::Directory parent;
  platform::Directory folder;
  std::string folder_name;
  std::filesystem::path folder_path;
  std::filesystem::path installer_path;
  std::optional<platform::ReadOnlyFile> file;

  // This body runs before the members are destroyed, so both directories are still open for the
  // removals. The file is closed first, then deleted, then its folder goes. Failures are dropped,
  // as a destructor cannot report them.
  ~Held() {
    file.reset();
    (void)folder.remove(std::string(kInstallerName), platform::EntryKind::file);
    (void)parent.remove(folder_name, platform::EntryKind::folder);
  }
};

StagedInstaller::StagedInstaller(std::unique_ptr<Held> held) : held_(std::move(held)) {}

// The moves and the destructor are defaulted here, below `Held`, because `unique_ptr` needs the
// complete type to delete it. Move assignment also deletes whatever installer the target held
// before.
StagedInstaller::StagedInstaller(StagedInstaller&&) noexcept = default;
StagedInstaller& StagedInstaller::operator=(StagedInstaller&&) noexcept = default;

StagedInstaller::~StagedInstaller() = default;

// The accessors dereference `held_`, which is null after a move, so they must not be called on a
// moved-from object.
const std::filesystem::path& StagedInstaller::folder_path() const {
  return held_->folder_path;
}
const std::filesystem::path& StagedInstaller::installer_path() const {
  return held_->installer_path;
}
const platform::ReadOnlyFile& StagedInstaller::file() const {
  return *held_->file;
}

std::optional<VersionTriple> parse_version(std::string_view text) {
  text = base::trim_white_space(text);
  std::uint32_t numbers[3] = {0, 0, 0};
  for (std::size_t index = 0; index < 3; ++index) {
    const std::size_t dot = text.find('.');
    auto number = read_version_piece(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[index] = *number;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
    if (index == 2) break;  // pieces after the third are not read
  }
  return VersionTriple{numbers[0], numbers[1], numbers[2]};
}

// Accepts exactly the shape `stage_folder_name` writes: the prefix and 16 lower-case hex digits.
// The two must change together.
bool is_staging_folder_name(std::string_view name) {
  constexpr std::size_t kDigits = 16;
  return name.size() == kFolderPrefix.size() + kDigits && name.starts_with(kFolderPrefix) &&
         name.substr(kFolderPrefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string download_server_origin() {
#ifdef BRIMLA_TESTING
  if (auto origin = env_text("BRIMLA_TEST_DOWNLOAD_SERVER")) return *origin;
#endif
  return std::string(deployment::kDownloadServer);
}

InstallerPolicy installer_policy() {
  InstallerPolicy policy;
  if (auto server = base::parse_url(download_server_origin()); server && server->scheme() == "https") {
    policy.download_host = server->host();
    policy.download_port = server->port();
  }
  std::string root_pem(deployment::kInstallerRootPem);
  policy.root_thumbprint = std::string(deployment::kInstallerRootThumbprint);
  policy.signer = std::string(deployment::kInstallerSigner);
#ifdef BRIMLA_TESTING
  if (auto root = env_text("BRIMLA_TEST_INSTALLER_ROOT_PEM")) root_pem = *root;
  if (auto root = env_text("BRIMLA_TEST_INSTALLER_ROOT_THUMBPRINT")) policy.root_thumbprint = *root;
  if (auto signer = env_text("BRIMLA_TEST_INSTALLER_SIGNER")) policy.signer = *signer;
#endif
  // Both bundles feed one list of trusted roots, and a bundle that does not parse adds none. A
  // timestamp root in this list still cannot vouch for the signer, because staging compares the
  // signer chain's root with `root_thumbprint` separately.
  for (std::string_view pem : {std::string_view(root_pem), deployment::kInstallerTimestampRootsPem}) {
    if (auto roots = base::pem_certificates(pem)) {
      for (auto& root : *roots) policy.trusted_roots.push_back(std::move(root));
    }
  }
  // Done after the test override, so a thumbprint from either source may be written in lower case.
  policy.root_thumbprint = to_upper_ascii(std::move(policy.root_thumbprint));
  return policy;
}

std::expected<StagedInstaller, std::string> stage_and_verify_installer(
    std::string_view download_address, std::string_view running_version, std::optional<VersionTriple> floor,
    std::span<const std::uint8_t> installer, const InstallerPolicy& policy) {
  if (!download_address_allowed(download_address, policy))
    return std::unexpected("download address not allowed");
  auto running = parse_version(running_version);
  if (!running) return std::unexpected("running version unreadable");

  // A new private folder in the temporary folder, worked on through its descriptor from here on.
  const std::filesystem::path temp = platform::temp_dir();
  // The temporary folder's own path may be a link, so its last component is followed.
  auto parent = platform::Directory::open(temp, platform::FinalLink::follow);
  if (!parent) return std::unexpected("stage folder: " + parent.error().message());
  const std::string folder_name = stage_folder_name();
  auto folder = parent->create_folder(folder_name);
  if (!folder) return std::unexpected("stage folder: " + folder.error().message());
  const std::string file_name(kInstallerName);
  // For failures before `staged` exists. Afterwards `parent` and `folder` have been moved into
  // `Held`, so this must not be called; its destructor does the work.
  auto remove_stage = [&](bool file_too) {
    if (file_too) (void)folder->remove(file_name, platform::EntryKind::file);
    (void)parent->remove(folder_name, platform::EntryKind::folder);
  };

  auto written = folder->write_new_file(file_name, installer, kInstallerMode);
  if (!written) {
    // A failure in the write step means the file already exists and must be deleted before its
    // folder; otherwise there is just the folder to remove.
    const bool file_made = written.error().step == platform::NewFileError::Step::write;
    remove_stage(file_made);
    return std::unexpected(file_made ? "stage: cannot write the installer"
                                     : "stage: cannot create the installer file");
  }
  // The held descriptor must be the file just written, not whatever the name leads to now.
  auto held = folder->open_read(file_name);
  if (!held || held->info().device != written->device || held->info().inode != written->inode) {
    remove_stage(true);
    return std::unexpected("stage: cannot hold the installer");
  }
  // Read back through the held descriptor instead of reusing `installer`, so the checks below
  // judge what is really in the staged file.
  auto image = held->read_all();
  if (!image) {
    remove_stage(true);
    return std::unexpected("stage: cannot hold the installer");
  }

  // From here on every failure drops the staged installer: file closed and deleted, folder removed.
  const std::filesystem::path folder_path = temp / folder_name;
  StagedInstaller staged(std::unique_ptr<StagedInstaller::Held>(new StagedInstaller::Held{
      .parent = std::move(*parent),
      .folder = std::move(*folder),
      .folder_name = folder_name,
      .folder_path = folder_path,
      .installer_path = folder_path / file_name,
      .file = std::move(*held),
  }));

  auto proof = platform::verify_authenticode(
      *image, {.now = static_cast<std::int64_t>(base::unix_now()), .trusted_roots = policy.trusted_roots});
  if (proof.status != platform::trust_status::kTrusted)
    return std::unexpected(fmt::format("signature not valid (0x{:08X})", proof.status));
  if (!proof.state) return std::unexpected("no signature data");
  const platform::SignatureState& state = *proof.state;
  // Must come before the `back()` and `front()` calls below, which are undefined on an empty
  // chain. The last entry is compared as the root and the first as the signer.
  if (state.signer_chain.empty()) return std::unexpected("no signer");
  if (state.counter_signers == 0) return std::unexpected("not timestamped");
  if (hex_upper(state.signer_chain.back().thumbprint) != policy.root_thumbprint)
    return std::unexpected("not issued under Microsoft's identity-verification root");
  const std::string name = fit_signer_name(state.signer_chain.front().display_name);
  if (name.empty()) return std::unexpected("no signer name");
  // An exact, case-sensitive match against the shortened name, so a configured signer longer than
  // 255 UTF-16 units would never match.
  if (name != policy.signer)
    return std::unexpected(fmt::format("signed by '{}', not '{}'", name, policy.signer));

  auto version = platform::read_file_version(*image);
  if (!version) {
    return std::unexpected(version.error() == platform::FileVersionError::absent
                               ? "installer has no version"
                               : "installer version unreadable");
  }
  const VersionTriple found{version->product_version_ms >> 16, version->product_version_ms & 0xFFFF,
                            version->product_version_ls >> 16};
  // The running version itself is refused, but the floor itself is accepted. With 2.5.1 running
  // and a floor of 2.6.0, 2.5.2 fails and 2.6.0 passes.
  if (found <= *running || (floor && found < *floor)) {
    return std::unexpected(
        fmt::format("installer version {}.{}.{} is not newer than {}.{}.{} (or below the floor)", found.major,
                    found.minor, found.patch, running->major, running->minor, running->patch));
  }
  // Ownership moves to the caller, and the file and folder stay on disk until the caller drops the
  // result.
  return staged;
}

std::expected<StagedInstaller, std::string> stage_and_verify_installer(
    std::string_view download_address, std::string_view running_version, std::optional<VersionTriple> floor,
    std::span<const std::uint8_t> installer) {
  return stage_and_verify_installer(download_address, running_version, floor, installer, installer_policy());
}

}  // namespace services
