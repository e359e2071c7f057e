#include "services/google_drive/picker_page.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/json.h"
#include "base/secure.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "services/google_drive/config.h"
#include "services/microsoft/loopback_server.h"

namespace services::google_drive {
namespace {

// These names, and those of the items below, are the keys that the page's script writes in submit
// and picked; both sides must change together.
constexpr std::array<std::string_view, 3> kSubmissionFields = {"nonce", "cancelled", "files"};
constexpr std::array<std::string_view, 3> kItemFields = {"id", "name", "mimeType"};
// The blank line that ends a request's head. Its length, 4, is also written out where
// route_picker_request cuts off the body.
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// An absent field reads as an empty string; a present one that is not a string sets ok to false.
// ok is never set back to true, so one flag can serve several calls.
std::optional<std::string> optional_text(const base::Record& record, std::string_view field, bool& ok) {
  const base::Json* value = record.get(field);
  if (value == nullptr) return std::string();
  auto text = base::json_string(*value);
  if (!text) {
    ok = false;
    return std::nullopt;
  }
  return std::move(*text);
}

std::optional<PickedGoogleDriveItem> read_item(const base::Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto record = base::Record::read(value, kItemFields, "struct PickedGoogleDriveItem");
  if (!record) return std::nullopt;
  auto id_field = record->require("id");
  if (!id_field) return std::nullopt;
  auto id = base::json_string(**id_field);
  if (!id) return std::nullopt;
  bool ok = true;
  auto name = optional_text(*record, "name", ok);
  auto mime_type = optional_text(*record, "mimeType", ok);
  if (!ok) return std::nullopt;
  return PickedGoogleDriveItem{std::move(*id), std::move(*name), std::move(*mime_type)};
}

// A JSON string literal that can stand inside a script element: "<" is written as its escape, so that no
// value can close the element; the literal still means the same text.
std::string script_literal(std::string_view value) {
  base::Json literal = std::string(value);
  std::string json = base::to_json_text(literal);
  base::zeroize_json(literal);
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  base::zeroize_string(json);
  return out;
}

// A decimal number with an optional leading "+", nothing else, and no overflow.
std::optional<std::size_t> parse_content_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // all_of is true for an empty text, so emptiness is tested apart; otherwise a bare "+" would get
  // past this line.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

PickerAnswer plain(std::string status, std::string body) {
  return {std::move(status), "text/plain", std::move(body)};
}

PickerAnswer forbidden() {
  return plain("403 Forbidden", "Forbidden");
}

// The page around the four values that its script is given.
constexpr std::string_view kPageHead = R"page(<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Brimla — Google Drive</title>
<style>body{font-family:-apple-system,Segoe UI,sans-serif;padding:48px;text-align:center;color:#222;}</style>
</head><body>
<p id="msg">Opening Google Drive picker…</p>
<script>
)page";
// Relies on the constants TOKEN, KEY, APP_ID and NONCE, which picker_page_html writes just before
// it. An empty KEY or APP_ID is false in JavaScript, so its setter is skipped. Picker actions
// other than picked and cancel send nothing. finish runs whether the post succeeds or fails, so
// the user sees the closing message either way.
constexpr std::string_view kPageScript = R"page(function finish() {
  document.getElementById('msg').textContent = 'You can close this tab and return to Brimla.';
}
function submit(body) {
  fetch('/picked', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)})
    .then(finish, finish);
}
function text(value) {
  return value === undefined || value === null ? '' : String(value);
}
function picked(data) {
  const action = data[google.picker.Response.ACTION];
  if (action === google.picker.Action.PICKED) {
    const files = (data[google.picker.Response.DOCUMENTS] || []).map((doc) => ({
      id: text(doc[google.picker.Document.ID]),
      name: text(doc[google.picker.Document.NAME]),
      mimeType: text(doc[google.picker.Document.MIME_TYPE]),
    }));
    submit({nonce: NONCE, cancelled: false, files});
  } else if (action === google.picker.Action.CANCEL) {
    submit({nonce: NONCE, cancelled: true, files: []});
  }
}
function showPicker() {
  const view = new google.picker.DocsView(google.picker.ViewId.DOCS).setIncludeFolders(true);
  let builder = new google.picker.PickerBuilder()
    .addView(view)
    .enableFeature(google.picker.Feature.MULTISELECT_ENABLED)
    .setOAuthToken(TOKEN)
    .setCallback(picked);
  if (KEY) builder = builder.setDeveloperKey(KEY);
  if (APP_ID) builder = builder.setAppId(APP_ID);
  builder.build().setVisible(true);
}
function loaderReady() {
  gapi.load('picker', showPicker);
}
</script>
)page";
constexpr std::string_view kPageTail = R"page(</body></html>
)page";

}  // namespace

// The body can be the picker page, which contains the access token, so every answer wipes its body
// when it goes.
PickerAnswer::~PickerAnswer() {
  base::zeroize_string(body);
}

std::optional<PickerSubmission> read_picker_submission(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto record = base::Record::read(*parsed, kSubmissionFields, "struct PickerSubmission");
  if (!record) return std::nullopt;
  auto nonce_field = record->require("nonce");
  if (!nonce_field) return std::nullopt;
  auto nonce = base::json_string(**nonce_field);
  if (!nonce) return std::nullopt;
  PickerSubmission submission;
  submission.nonce = std::move(*nonce);
  if (const base::Json* cancelled = record->get("cancelled")) {
    auto flag = base::json_bool(*cancelled);
    if (!flag) return std::nullopt;
    submission.cancelled = *flag;
  }
  if (const base::Json* files = record->get("files")) {
    if (!files->is_array()) return std::nullopt;
    for (const base::Json& item : *files) {
      auto picked = read_item(item);
      if (!picked) return std::nullopt;
      submission.files.push_back(std::move(*picked));
    }
  }
  return submission;
}

// google_drive_fetch_file puts the id into a URL path as it is, so characters with a meaning
// there, such as "/", "?", "#" and "%", must stay refused. The ranges are spelled out so that the
// locale has no say. An id has 1 to 256 characters.
bool is_valid_drive_file_id(std::string_view id) {
  return !id.empty() && id.size() <= 256 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

std::vector<PickedGoogleDriveItem> take_valid_picked_items(std::vector<PickedGoogleDriveItem> items) {
  std::vector<PickedGoogleDriveItem> kept;
  for (auto& item : items) {
    // Counts kept items only, so invalid ones do not use up the limit. Whatever follows the last
    // allowed item is dropped silently; order is kept, and an item picked twice stays twice.
    if (kept.size() == kMaxPickedItems) break;
    if (is_valid_drive_file_id(item.id)) kept.push_back(std::move(item));
  }
  return kept;
}

std::expected<std::string, std::string> picker_page_html(std::string_view token, std::string_view key,
                                                         std::string_view app_id, std::string_view nonce) {
  // The values are about to become JSON text, which has to be UTF-8, so a bad one ends here with a
  // code.
  for (std::string_view value : {token, key, app_id, nonce}) {
    if (!base::is_valid_utf8(value)) return std::unexpected(std::string("encode_failed"));
  }
  std::string token_literal = script_literal(token);
  // Wipes the separate literal on return. The page that is returned still contains the token, and
  // wiping it falls to the caller, as serve_picker_page does in finish.
  base::WipeOnExit wipe_token(token_literal);
  const std::string key_literal = script_literal(key);
  const std::string app_id_literal = script_literal(app_id);
  const std::string nonce_literal = script_literal(nonce);
  // Built in one buffer of the right size, so that no copy of the token is left behind unzeroed.
  std::string page;
  // The 128 covers the short fixed pieces appended between the parts, 111 bytes in all. Longer
  // pieces need a larger number, or the append may reallocate and leave an unwiped copy of the
  // token.
  page.reserve(kPageHead.size() + token_literal.size() + key_literal.size() + app_id_literal.size() +
               nonce_literal.size() + kPageScript.size() + kApiLoaderScript.size() + kPageTail.size() + 128);
  // The order matters: the constants come before the script that uses them, and loaderReady is
  // defined before the loader's script element, whose onload calls it.
  page.append(kPageHead)
      .append("const TOKEN = ")
      .append(token_literal)
      .append(";\nconst KEY = ")
      .append(key_literal)
      .append(";\nconst APP_ID = ")
      .append(app_id_literal)
      .append(";\nconst NONCE = ")
      .append(nonce_literal)
      .append(";\n")
      .append(kPageScript)
      .append("<script src=\"")
      .append(kApiLoaderScript)
      .append("\" onload=\"loaderReady()\"></script>\n")
      .append(kPageTail);
  return page;
}

std::string picker_response_text(std::string_view status, std::string_view content_type,
                                 std::string_view body) {
  // "no-store" keeps the browser from caching a page that holds a token. The length counts bytes,
  // not characters, and "close" fits a server that reads one request per connection.
  const std::string head = fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: {}\r\nCache-Control: no-store\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n",
      status, content_type, body.size());
  // One buffer of the right size: the page's body carries the access token.
  std::string response;
  response.reserve(head.size() + body.size());
  response.append(head).append(body);
  return response;
}

// Judges all bytes received so far, so it can be called again after each piece. size is written
// only once the head is whole and the announced length fits; the caller may use it when the answer
// is complete.
RequestState picker_request_state(std::string_view received, std::size_t& size) {
  std::size_t head_end = received.find(kHeadEnd);
  if (head_end == std::string_view::npos) {
    return received.size() >= kMaxPickerRequest ? RequestState::bad : RequestState::incomplete;
  }
  // Only this copy is repaired for reading the header lines. Replacing invalid bytes can change
  // the length, so the sizes below come from the received bytes.
  std::string head = base::utf8_replace_invalid(received.substr(0, head_end));
  std::size_t length = 0;
  // Starting after the first line feed skips the request line. Without a Content-Length the length
  // stays 0, and the request is complete with its head.
  std::size_t line_start = head.find('\n');
  while (line_start != std::string::npos) {
    ++line_start;
    std::size_t line_end = head.find('\n', line_start);
    std::string_view line = std::string_view(head).substr(
        line_start, line_end == std::string::npos ? std::string::npos : line_end - line_start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (std::size_t colon = line.find(':');
        colon != std::string_view::npos &&
        base::equals_ignoring_ascii_case(base::trim_white_space(line.substr(0, colon)), "content-length")) {
      auto parsed = parse_content_length(base::trim_white_space(line.substr(colon + 1)));
      if (!parsed) return RequestState::bad;
      length = *parsed;
    }
    // At the last line this is npos, which ends the loop.
    line_start = line_end;
  }
  const std::size_t head_size = head_end + kHeadEnd.size();
  // Subtracting avoids the overflow that adding a huge announced length could cause. It needs a
  // head no larger than the maximum, which read_picker_request ensures by never receiving more
  // than that.
  if (length > kMaxPickerRequest - head_size) return RequestState::bad;
  size = head_size + length;
  // With the blank line at offset 96 the head takes 100 bytes; a Content-Length of 20 makes size
  // 120. After 110 bytes the request is incomplete, after 125 it is complete and the caller drops
  // the last 5.
  return received.size() >= size ? RequestState::complete : RequestState::incomplete;
}

PickerAnswer picker_bad_request() {
  return plain("400 Bad Request", "Bad request");
}

PickerRouted route_picker_request(std::string_view request, std::string_view nonce, std::string_view page) {
  std::string text = base::utf8_replace_invalid(request);
  // A missing request line is read as empty, matches neither route and ends in the 404 below.
  auto [method, target] = split_request_line(first_request_line(text).value_or(""));

  if (method == "POST" && target == "/picked") {
    std::size_t head_end = text.find(kHeadEnd);
    std::string_view body =
        head_end == std::string::npos ? std::string_view() : std::string_view(text).substr(head_end + 4);
    auto submission = read_picker_submission(body);
    if (!submission) return {picker_bad_request(), {}};
    // Tested before the cancel flag or the items are used, so a submission with another nonce
    // cannot end the pick. The comparison takes constant time so that its duration does not tell
    // how much of the nonce matched.
    if (!constant_time_equal(submission->nonce, nonce)) return {forbidden(), {}};
    PickerAnswer ok{"200 OK", "application/json", R"({"ok":true})"};
    // Cancel takes precedence: items sent along with it are ignored. An empty list without cancel
    // still counts as an outcome and ends the pick with no files.
    if (submission->cancelled) return {std::move(ok), PickerCancelled{}};
    return {std::move(ok), std::move(submission->files)};
  }
  // A prefix test, because the target carries the query with the nonce. It also accepts a longer
  // path that starts the same way.
  if (method == "GET" && target.starts_with("/picker")) {
    std::optional<std::string> given;
    // The request line has only path and query, so a scheme and host are put in front to make a
    // full URL for the parser; no connection is made to it.
    if (auto url = base::parse_url("http://127.0.0.1" + std::string(target))) {
      for (auto& pair : url->query_pairs()) {
        if (pair.name == "nonce") {
          // The first "nonce" in the query counts, and later ones are not looked at.
          given = std::move(pair.value);
          break;
        }
      }
    }
    if (given && constant_time_equal(*given, nonce)) {
      return {{"200 OK", "text/html; charset=utf-8", std::string(page)}, {}};
    }
    // Reached for a wrong nonce, a missing one and a target that cannot be parsed alike.
    return {forbidden(), {}};
  }
  return {plain("404 Not Found", "Not found"), {}};
}

}  // namespace services::google_drive
