// The signed-update checker: reads the release manifest of one update channel, offers the release when
// it is newer than the running version, downloads its installer and verifies the installer's minisign
// signature with the program's update public key. What happens to a verified installer afterwards
// (staging, holding, launching) is the updater's.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/https.h"
#include "base/json.h"
#include "platform/minisign.h"

namespace services {

// The manifest's member under "platforms" that names this program's installer.
inline constexpr std::string_view kUpdatePlatform = "windows-x86_64";

// One offered release, as the manifest describes it.
struct UpdateRecord {
  std::string version;          // the release's version text exactly as the manifest gives it
  std::string current_version;  // the running version it was compared with
  std::string download_url;     // the installer's address
  std::string signature;        // standard Base64 of the text of the installer's signature file
  base::Json manifest;          // the whole manifest object
};

// How one check reaches the download server and what it trusts.
struct UpdateChecker {
  std::string endpoint;  // the manifest's address
  platform::MinisignPublicKey key;
  std::string current_version;
  base::HttpsClient manifest_client;
  base::HttpsClient download_client;
};

// The checker for `endpoint` (an https address), the update public key (standard Base64 of a minisign
// public-key file) and the running version (a semantic version). Fails when any of them is unusable.
std::expected<UpdateChecker, std::string> make_update_checker(std::string endpoint,
                                                              std::string_view public_key,
                                                              std::string current_version);

// Reads a manifest reply's body: the release when its "version" is newer than `current_version`,
// nothing when it is not; an error when the text is not a manifest with an entry for this platform.
std::expected<std::optional<UpdateRecord>, std::string> read_update_manifest(
    std::string_view body, std::string_view current_version);

// Fetches the manifest and reads it: nothing for a reply without content (204) and for a release that
// is not newer; an error for a failed exchange, any other status outside 200-299 or an unreadable
// manifest.
asio::awaitable<std::expected<std::optional<UpdateRecord>, std::string>> check_for_update(
    UpdateChecker checker);

// Whether the trusted comment allows an installer of `version`: a tab-separated field "version:" must
// name that version (leading "v" characters dropped; compared as semantic versions when both read as
// such, else as identical texts); a comment without the field allows any.
bool trusted_comment_allows(std::string_view trusted_comment, std::string_view version);

// Verifies installer bytes against the record's signature and its trusted comment's version.
std::expected<void, std::string> verify_update_signature(const platform::MinisignPublicKey& key,
                                                         const UpdateRecord& record,
                                                         std::span<const std::uint8_t> installer);

// Downloads the record's installer whole and verifies its signature; the bytes once both succeeded.
asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> download_update(UpdateChecker checker,
                                                                                       UpdateRecord record);

// The operating system's product version in a system-version property list: the text between the first
// "<string>" and the next "</string>" after "<key>ProductVersion</key>"; nothing without one.
std::optional<std::string> plist_product_version(std::string_view plist_text);

}  // namespace services
