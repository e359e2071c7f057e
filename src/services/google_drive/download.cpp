/*
 * Fetches one Drive file in two authorised GET requests: the first reads the metadata, the second
 * the content. The metadata decides the route, since a Google Docs document goes through the
 * export address as a Word file, while other files must pass the type classification and are read
 * directly. That choice also fixes the name, MIME type and size limit for the rest of the fetch.
 * Failures come back as short code strings, and the shorter overloads end in the one that takes a
 * store.
 */
#include "services/google_drive/download.h"

#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/https.h"
#include "base/json.h"
#include "base/secure.h"
#include "base/text.h"
#include "base/url.h"
#include "services/google_drive/config.h"
#include "services/google_drive/picker_page.h"
#include "services/google_drive/token.h"
#include "services/microsoft/download.h"
#include "services/microsoft/endpoints.h"
#include "services/microsoft/file_limits.h"

namespace services::google_drive {
namespace {

// The metadata request spells out the same five names in its "fields" parameter, so a field added
// here must be added there too, or Drive will not send it.
constexpr std::array<std::string_view, 5> kMetaFields = {"id", "name", "mimeType", "size", "modifiedTime"};

std::unexpected<std::string> error(std::string_view code) {
  return std::unexpected(std::string(code));
}

// An unsigned 64-bit decimal number with an optional leading "+"; nothing for anything else.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  // std::from_chars accepts no plus sign, so one is taken off first; "+12" reads as 12, while
  // "++12" still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first non-digit without an error, so the end is compared as well: "12a"
  // yields nothing, as does a number past 64 bits.
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

std::string trimmed_base(const std::string& drive_base) {
  // Trailing slashes go because the caller appends "/files/", which would otherwise be doubled.
  std::string_view base = drive_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

base::HttpsRequest drive_get(std::string url, std::string_view token) {
  base::HttpsRequest request;
  request.url = std::move(url);
  request.headers = {{"Authorization", bearer(token)}};
  return request;
}

}  // namespace

std::optional<DriveFileMeta> read_drive_file_meta(std::string_view text) {
  auto parsed = base::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto record = base::Record::read(*parsed, kMetaFields, "struct DriveFileMeta");
  if (!record) return std::nullopt;
  DriveFileMeta meta;
  for (auto [field, slot] :
       {std::pair{"id", &meta.id}, std::pair{"name", &meta.name}, std::pair{"mimeType", &meta.mime_type}}) {
    if (const base::Json* value = record->get(field)) {
      auto text_value = base::json_string(*value);
      if (!text_value) return std::nullopt;
      *slot = std::move(*text_value);
    }
  }
  for (auto [field, slot] : {std::pair{"size", &meta.size}, std::pair{"modifiedTime", &meta.modified_time}}) {
    // Unlike the three texts above, a null here counts as absent.
    if (const base::Json* value = record->get(field); value != nullptr && !value->is_null()) {
      auto text_value = base::json_string(*value);
      if (!text_value) return std::nullopt;
      *slot = std::move(*text_value);
    }
  }
  return meta;
}

std::string exported_docx_name(std::string_view name) {
  // Lower case serves the comparison only: "Plan.DOCX" stays as it is, "Plan" becomes "Plan.docx".
  if (base::ascii_lower(name).ends_with(".docx")) return std::string(name);
  return std::string(name) + ".docx";
}

// The coroutine frame owns `id` across suspensions, but `store` is a reference and must outlive
// the whole fetch.
asio::awaitable<std::expected<std::string, std::string>> google_drive_fetch_file(std::string id,
                                                                                 GoogleAuthStore& store) {
  // The id is put into the URL path without escaping, so it has to be checked before anything
  // else.
  if (!is_valid_drive_file_id(id)) co_return error("invalid_file_id");
  auto token = co_await google_access_token(store);
  if (!token) co_return std::unexpected(std::move(token.error()));
  base::WipeOnExit wipe_token(*token);
  GoogleDriveConfig config = google_drive_config();
  auto client = google_http_client(config.https_only);
  if (!client) co_return std::unexpected(std::move(client.error()));
  const std::string files_url = trimmed_base(config.drive_base) + "/files/" + id;

  base::HttpsResult meta_response = co_await base::https_request(
      *client, drive_get(files_url + "?fields=id,name,mimeType,size,modifiedTime", *token));
  if (!meta_response) co_return error(kNetwork);
  std::optional<DriveFileMeta> meta;
  const long meta_status = meta_response->status;
  if (is_success(meta_status)) meta = read_drive_file_meta(meta_response->body);
  // Also entered on a success status whose body could not be read, which ends in the plain
  // "download_failed"; a 500 gives "download_failed:1-500".
  if (!is_success(meta_status) || !meta) {
    if (meta_status == 401) co_return error(kExpired);
    if (meta_status == 403 || meta_status == 404) co_return error("missing");
    if (!is_success(meta_status)) co_return error(fmt::format("download_failed:1-{}", meta_status));
    co_return error("download_failed");
  }

  const bool exported = meta->mime_type == kGoogleDocsMimeType;
  std::string name;
  std::string mime;
  std::uint64_t limit = 0;
  if (exported) {
    name = exported_docx_name(meta->name);
    mime = std::string(kWordMimeType);
    limit = kDocumentSizeLimit;
  } else {
    FileClassification type = classify_supported_file(meta->name, meta->mime_type);
    if (!type.supported) co_return error("unsupported");
    name = meta->name;
    mime = std::move(type.mime_type);
    limit = type.size_limit;
  }
  // An early refusal that spares the second request. A missing or unreadable size passes, leaving
  // the limit to the client; a size equal to the limit is allowed.
  if (meta->size) {
    if (auto size = parse_size(*meta->size); size && *size > limit) co_return error("too_large");
  }

  const std::string content_url =
      exported ? files_url +
                     "/export?mimeType=" + base::percent_encode(kWordMimeType, base::PercentEncodeSet::form)
               : files_url + "?alt=media";
  // The client refuses a stated length over the limit before any byte arrives, and stops reading as soon
  // as the bytes received pass it.
  client->max_body = static_cast<std::size_t>(limit);
  base::HttpsResult content = co_await base::https_request(*client, drive_get(content_url, *token));
  if (!content) {
    co_return error(content.error().failure == base::HttpsFailure::too_large ? "too_large" : kNetwork);
  }
  if (content->status == 401) co_return error(kExpired);
  // A 403 or 404 at this stage is reported with its number, as in "download_failed:2-404", not as
  // "missing".
  if (!is_success(content->status)) co_return error(fmt::format("download_failed:2-{}", content->status));
  // A file with no content therefore ends as a failure, not as an empty record.
  if (content->body.empty()) co_return error("download_failed");

  // Either choice is a string that lives in the coroutine frame, so the reference holds until the
  // record is written.
  const std::string& record_id = meta->id.empty() ? id : meta->id;
  DownloadedFile file{std::move(name), std::move(mime), std::move(content->body),
                      meta->modified_time.value_or("")};
  co_return write_downloaded_file(file, record_id);
}

asio::awaitable<std::expected<std::string, std::string>> google_drive_fetch_file(std::string id) {
  auto result = co_await google_drive_fetch_file(std::move(id), google_auth_store());
  co_return result;
}

asio::awaitable<std::expected<std::string, std::string>> google_drive_download(std::string file_id) {
  // The configured rule is not checked first: a token step that needs a refresh checks it.
  auto result = co_await google_drive_fetch_file(std::move(file_id));
  co_return result;
}

}  // namespace services::google_drive
