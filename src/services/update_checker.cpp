/*
 * Looks for a newer release and fetches its installer, handing the bytes out once their minisign
 * signature has been checked. make_update_checker turns configuration texts into a parsed key and
 * two HTTPS clients. check_for_update fetches the manifest through the first client and leaves the
 * reading to read_update_manifest, whose UpdateRecord is what download_update needs next. That
 * call uses the second client and passes the bytes to verify_update_signature. The steps share no
 * mutable state: each works on the checker and record it is given, and failures travel as texts
 * naming the step.
 */
#include "services/update_checker.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/runtime.h"
#include "base/semver.h"
#include "base/url.h"

namespace services {
namespace {

// A manifest is a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxManifestBody = 1024 * 1024;
// Installers are large and held in memory whole; the limit only bounds a misbehaving server.
constexpr std::size_t kMaxInstallerBody = 512 * 1024 * 1024;
// A large installer on a slow line needs far longer than one API exchange.
constexpr std::chrono::minutes kDownloadTimeout{10};

// Of these names, "version" and "platforms" are taken out one by one; the values of the others
// reach the caller inside UpdateRecord::manifest.
constexpr std::string_view kManifestFields[] = {"version", "notes", "pub_date", "platforms",
                                                "minimumSystemVersion"};
constexpr std::string_view kPlatformsFields[] = {kUpdatePlatform};
constexpr std::string_view kEntryFields[] = {"url", "signature"};

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

std::string exchange_failure(std::string_view what, const base::HttpsError& error) {
  return fmt::format("{}: {}", what, base::https_failure_name(error.failure));
}

// An object record: the array form of Record is no manifest.
std::expected<base::Record, std::string> read_object(const base::Json& value,
                                                     std::span<const std::string_view> fields,
                                                     std::string_view what) {
  if (!value.is_object()) return std::unexpected(fmt::format("{} is not an object", what));
  return base::Record::read(value, fields, what);
}

// Errors are passed on as they come; each caller puts its own prefix, such as "manifest url: ", in
// front. In `**value` the first star opens the expected and the second reaches the Json value
// behind it.
std::expected<std::string, std::string> required_text(const base::Record& record, std::string_view field) {
  auto value = record.require(field);
  if (!value) return std::unexpected(value.error());
  return base::json_string(**value);
}

// The field "version:" of a tab-separated trusted comment, when there is one.
std::optional<std::string_view> comment_version(std::string_view comment) {
  // Walks the fields from left to right and returns the first match. For
  // "file:a.exe\tversion:v1.2.3" the first pass finds the tab at 10 and drops 11 characters, the
  // second returns "v1.2.3". The result is a view into the caller's text and must not outlive it.
  constexpr std::string_view kField = "version:";
  for (;;) {
    std::size_t tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with(kField)) return field.substr(kField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

// All three inputs are checked before the checker is built, so one returned from here has an https
// endpoint, a parsed key and a running version that the later comparison can read.
std::expected<UpdateChecker, std::string> make_update_checker(std::string endpoint,
                                                              std::string_view public_key,
                                                              std::string current_version) {
  auto url = base::parse_url(endpoint);
  if (!url || url->scheme() != "https") return std::unexpected("update endpoint is not an https address");
  if (!base::parse_semver(current_version))
    return std::unexpected("running version is not a semantic version");
  auto key_file = base::base64_decode(public_key);
  if (!key_file) return std::unexpected("update public key is not Base64");
  // The decoded bytes are themselves the text of a key file, so they are viewed as characters
  // without a copy; the view depends on `key_file` staying alive during the call.
  auto key = platform::parse_minisign_public_key(
      std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
  if (!key) return std::unexpected("update public key unreadable");

  UpdateChecker checker{.endpoint = std::move(endpoint),
                        .key = *key,
                        .current_version = std::move(current_version),
                        .manifest_client = {},
                        .download_client = {}};
  // The manifest client keeps its default timeout; the longer one is set for downloads alone, so a
  // stalled manifest request does not inherit the ten minutes.
  checker.manifest_client.user_agent = std::string(base::kServiceApiUserAgent);
  checker.manifest_client.max_body = kMaxManifestBody;
  checker.download_client.user_agent = std::string(base::kServiceApiUserAgent);
  checker.download_client.timeout = kDownloadTimeout;
  checker.download_client.max_body = kMaxInstallerBody;
  return checker;
}

std::expected<std::optional<UpdateRecord>, std::string> read_update_manifest(
    std::string_view body, std::string_view current_version) {
  auto manifest = base::parse_json(body);
  if (!manifest) return std::unexpected("manifest: " + manifest.error());
  auto fields = read_object(*manifest, kManifestFields, "manifest");
  if (!fields) return std::unexpected("manifest: " + fields.error());
  auto version = required_text(*fields, "version");
  if (!version) return std::unexpected("manifest version: " + version.error());
  auto release = base::parse_semver(*version);
  auto running = base::parse_semver(current_version);
  if (!release) return std::unexpected("manifest version is not a semantic version");
  if (!running) return std::unexpected("running version is not a semantic version");
  // An equal or older release ends here, before "platforms" is looked at. With 1.4.0 running, a
  // manifest for 1.4.0 gives nothing even if it lacks an entry for this platform, while the same
  // gap in a manifest for 1.5.0 is an error.
  if (base::compare_semver(*release, *running) != std::strong_ordering::greater) return std::nullopt;

  auto platforms_value = fields->require("platforms");
  if (!platforms_value) return std::unexpected("manifest: " + platforms_value.error());
  auto platforms = read_object(**platforms_value, kPlatformsFields, "platforms");
  if (!platforms) return std::unexpected("manifest: " + platforms.error());
  // Looked up with get() rather than require(), so that a release not built for this platform gets
  // its own message.
  const base::Json* entry_value = platforms->get(kUpdatePlatform);
  if (entry_value == nullptr)
    return std::unexpected(fmt::format("manifest has no {} entry", kUpdatePlatform));
  auto entry = read_object(*entry_value, kEntryFields, kUpdatePlatform);
  if (!entry) return std::unexpected("manifest: " + entry.error());
  auto url = required_text(*entry, "url");
  if (!url) return std::unexpected("manifest url: " + url.error());
  auto signature = required_text(*entry, "signature");
  if (!signature) return std::unexpected("manifest signature: " + signature.error());

  // The version keeps the manifest's spelling because verify_update_signature later compares it
  // with the signed comment. The manifest can be moved out last, as the other texts are strings of
  // their own by now.
  return UpdateRecord{.version = std::move(*version),
                      .current_version = std::string(current_version),
                      .download_url = std::move(*url),
                      .signature = std::move(*signature),
                      .manifest = std::move(*manifest)};
}

// The checker is taken by value so that the coroutine's frame owns it across the suspension; a
// reference could dangle while the request is under way.
asio::awaitable<std::expected<std::optional<UpdateRecord>, std::string>> check_for_update(
    UpdateChecker checker) {
  base::HttpsRequest request;
  request.url = checker.endpoint;
  request.headers = {{"Accept", "application/json"}};
  base::HttpsResult reply = co_await base::https_request(checker.manifest_client, std::move(request));
  if (!reply) co_return std::unexpected(exchange_failure("manifest", reply.error()));
  // 204 also counts as a success status, so it must be handled before that test; otherwise its
  // empty body would go to the JSON parser and be reported as an unreadable manifest.
  if (reply->status == 204) co_return std::nullopt;
  if (!success_status(reply->status))
    co_return std::unexpected(fmt::format("manifest status {}", reply->status));
  co_return read_update_manifest(reply->body, checker.current_version);
}

bool trusted_comment_allows(std::string_view trusted_comment, std::string_view version) {
  auto field = comment_version(trusted_comment);
  if (!field) return true;
  // With the leading "v" dropped, "version:v1.2.3" matches an offered "1.2.3". A field with
  // nothing after the colon still counts as present, so it does not match a version that has text.
  std::string_view signed_version = *field;
  while (signed_version.starts_with('v')) signed_version.remove_prefix(1);
  auto signed_semver = base::parse_semver(signed_version);
  auto offered_semver = base::parse_semver(version);
  if (signed_semver && offered_semver) {
    return base::compare_semver(*signed_semver, *offered_semver) == std::strong_ordering::equal;
  }
  return signed_version == version;
}

std::expected<void, std::string> verify_update_signature(const platform::MinisignPublicKey& key,
                                                         const UpdateRecord& record,
                                                         std::span<const std::uint8_t> installer) {
  auto signature_file = base::base64_decode(record.signature);
  if (!signature_file) return std::unexpected("signature is not Base64");
  // On success this yields the trusted comment, which is why the version rule comes after it: the
  // comment carries weight once the signature over it has been verified.
  auto comment = platform::verify_minisign(
      key, std::string_view(reinterpret_cast<const char*>(signature_file->data()), signature_file->size()),
      installer);
  if (!comment)
    return std::unexpected(fmt::format("signature: {}", platform::minisign_error_name(comment.error())));
  // The signed comment names the release it was made for, so a genuine installer of one release cannot
  // be offered under another release's version.
  if (!trusted_comment_allows(*comment, record.version)) {
    return std::unexpected("signature: signed for another version");
  }
  return {};
}

asio::awaitable<std::expected<std::vector<std::uint8_t>, std::string>> download_update(UpdateChecker checker,
                                                                                       UpdateRecord record) {
  base::HttpsRequest request;
  request.url = record.download_url;
  request.headers = {{"Accept", "application/octet-stream"}};
  base::HttpsResult reply = co_await base::https_request(checker.download_client, std::move(request));
  if (!reply) co_return std::unexpected(exchange_failure("download", reply.error()));
  if (!success_status(reply->status))
    co_return std::unexpected(fmt::format("download status {}", reply->status));

  // The body arrives as characters and the verifier takes bytes, hence the copy. The reply's text
  // is dropped right afterwards so that an installer of up to 512 MiB is not held twice during
  // hashing.
  std::vector<std::uint8_t> bytes(reply->body.begin(), reply->body.end());
  reply->body = std::string();
  // Hashing a large installer takes a while: off the task workers.
  auto verified =
      co_await base::run_blocking([&] { return verify_update_signature(checker.key, record, bytes); });
  if (!verified) co_return std::unexpected(verified.error());
  co_return bytes;
}

// A plain text search, not an XML parser: entities stay undecoded and white space is kept.
// "<key>ProductVersion</key><string>14.5</string>" gives "14.5", and an empty string element gives
// an empty text rather than nothing.
std::optional<std::string> plist_product_version(std::string_view plist_text) {
  constexpr std::string_view kKey = "<key>ProductVersion</key>";
  constexpr std::string_view kOpen = "<string>";
  constexpr std::string_view kClose = "</string>";
  std::size_t key = plist_text.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  std::size_t open = plist_text.find(kOpen, key + kKey.size());
  if (open == std::string_view::npos) return std::nullopt;
  std::size_t start = open + kOpen.size();
  std::size_t close = plist_text.find(kClose, start);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(plist_text.substr(start, close - start));
}

}  // namespace services
