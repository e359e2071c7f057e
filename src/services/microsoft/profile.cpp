/*
 * Asks Graph for the user's name fields and then for the photo, one request after the other under
 * the same token, and joins both into one JSON text. The first request decides whether there is an
 * answer at all; the photo may be missing, and only a 401 to its request turns the result into an
 * error. The authorization text is kept in a local variable between the two requests, so the early
 * returns after the first one wipe it, and the normal path wipes it once the second request has
 * been filled.
 */
#include "services/microsoft/profile.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/https.h"
#include "base/json.h"
#include "base/secure.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/microsoft/endpoints.h"
#include "services/microsoft/fresh_token.h"

namespace services {
namespace {

constexpr std::array<std::string_view, 3> kProfileFields = {"displayName", "givenName", "surname"};
constexpr std::array<std::string_view, 3> kPhotoTypes = {"image/png", "image/jpeg", "image/webp"};

std::unexpected<std::string> error(std::string_view text) {
  return std::unexpected(std::string(text));
}

struct MeProfileReply {
  std::optional<std::string> display_name;
  std::optional<std::string> given_name;
  std::optional<std::string> surname;
};

// A field that is absent or null stays empty, but one that is not a text rejects the whole reply.
std::optional<MeProfileReply> read_profile_reply(std::string_view body) {
  auto parsed = base::parse_json(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto record = base::Record::read(*parsed, kProfileFields, "struct MeProfileReply");
  if (!record) return std::nullopt;
  MeProfileReply reply;
  // The slots stand in the order of kProfileFields: index 1 is both "givenName" and given_name.
  // Changing one list without the other would put names in the wrong members.
  std::optional<std::string>* slots[] = {&reply.display_name, &reply.given_name, &reply.surname};
  for (std::size_t i = 0; i < kProfileFields.size(); ++i) {
    const base::Json* field = record->get(kProfileFields[i]);
    if (field == nullptr || field->is_null()) continue;
    auto text = base::json_string(*field);
    if (!text) return std::nullopt;
    *slots[i] = std::move(*text);
  }
  return reply;
}

// Besides white space, these are the control characters below U+0020, the delete character U+007F
// and the controls U+0080 to U+009F.
bool is_separator(char32_t c) {
  return base::is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

struct Photo {
  std::string base64;
  std::string mime;
};

// The photo's type from its Content-Type, when it is one the page shows.
std::optional<std::string> photo_type(const base::HttpsResponse& response) {
  const std::string* header = response.header("content-type");
  // A header with a byte outside tab and printable ASCII counts as no type at all, which leaves
  // the photo out.
  if (header == nullptr || !std::all_of(header->begin(), header->end(),
                                        [](char c) { return c == '\t' || (c >= 32 && c <= 126); })) {
    return std::nullopt;
  }
  std::string_view value = *header;
  // Parameters are cut off before the comparison: "Image/PNG; q=1" becomes "Image/PNG" here and
  // "image/png" below. Without a semicolon, find answers npos and substr keeps the whole value.
  value = base::trim_white_space(value.substr(0, value.find(';')));
  std::string type(value);
  std::transform(type.begin(), type.end(), type.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (std::find(kPhotoTypes.begin(), kPhotoTypes.end(), type) == kPhotoTypes.end()) return std::nullopt;
  return type;
}

}  // namespace

std::optional<std::string> clean_profile_name(std::string_view text) {
  // Texts from a JSON reply are well-formed; anything else is read with replacements.
  std::optional<std::u32string> code_points = base::utf8_to_code_points(base::utf8_replace_invalid(text));
  std::u32string cleaned;
  bool in_separator = false;
  for (char32_t c : code_points.value_or(std::u32string())) {
    if (is_separator(c)) {
      in_separator = true;
      continue;
    }
    // The space is written only once a further character has arrived, so "  Ann \t Lee " becomes
    // "Ann Lee" with nothing before or after it.
    if (in_separator && !cleaned.empty()) cleaned.push_back(U' ');
    in_separator = false;
    cleaned.push_back(c);
  }
  // No separator is left at either end, so trimming has nothing more to do.
  if (cleaned.empty()) return std::nullopt;
  // The cut is made on code points, before encoding, so it cannot split a UTF-8 sequence.
  if (cleaned.size() > kProfileNameLength) cleaned.resize(kProfileNameLength);
  return base::code_points_to_utf8(cleaned);
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_profile(MicrosoftAuthStore& store) {
  auto token = co_await microsoft_fresh_token(store);
  if (!token) co_return std::unexpected(std::move(token.error()));
  std::string authorization = bearer(*token);
  base::zeroize_string(*token);

  const std::string base = graph_root(microsoft_endpoints());
  base::HttpsClient client = microsoft_http_client(base::kDefaultMaxRedirects);
  // The client serves both requests, so the limit applies to the profile reply as well.
  client.max_body = kProfilePhotoLimit;

  base::HttpsRequest me_request;
  me_request.url = base + "/me?$select=displayName,givenName,surname";
  me_request.headers = {{"Authorization", authorization}};
  base::HttpsResult me = co_await base::https_request(client, std::move(me_request));
  if (!me || me->status < 200 || me->status > 299) {
    base::zeroize_string(authorization);
    // Without a response there is no status to read, so this test has to come before the two that
    // use it.
    if (!me) co_return error("network");
    if (me->status == 401) co_return error("expired");
    co_return std::unexpected(fmt::format("profile_failed:{}", me->status));
  }
  std::optional<MeProfileReply> reply = read_profile_reply(me->body);
  if (!reply) {
    base::zeroize_string(authorization);
    co_return error("profile_failed");
  }
  std::optional<std::string> name;
  // A display name that is missing or cleans to nothing gives way to the given name and surname.
  // With only the surname "Lee" the joined text is " Lee", and cleaning drops the space; with
  // neither it is a single space, and the name becomes null.
  if (reply->display_name) name = clean_profile_name(*reply->display_name);
  if (!name) {
    name =
        clean_profile_name(fmt::format("{} {}", reply->given_name.value_or(""), reply->surname.value_or("")));
  }

  base::HttpsRequest photo_request;
  photo_request.url = base + "/me/photo/$value";
  photo_request.headers = {{"Authorization", authorization}};
  base::zeroize_string(authorization);
  base::HttpsResult photo = co_await base::https_request(client, std::move(photo_request));
  // Every failure of the photo but a refused token only leaves the photo out.
  std::optional<Photo> shown;
  if (photo && photo->status == 401) co_return error("expired");
  // An empty body counts as no photo, even with a successful status.
  if (photo && photo->status >= 200 && photo->status <= 299 && !photo->body.empty()) {
    if (std::optional<std::string> type = photo_type(*photo)) {
      const auto bytes =
          std::span(reinterpret_cast<const std::uint8_t*>(photo->body.data()), photo->body.size());
      shown = Photo{base::base64_encode(bytes), std::move(*type)};
    }
  }

  base::Json answer = base::Json::object();
  answer["name"] = name ? base::Json(*name) : base::Json(nullptr);
  answer["photoBase64"] = shown ? base::Json(shown->base64) : base::Json(nullptr);
  answer["photoMime"] = shown ? base::Json(shown->mime) : base::Json(nullptr);
  co_return base::to_json_text(answer);
}

asio::awaitable<std::expected<std::string, std::string>> microsoft_profile() {
  return microsoft_profile(microsoft_auth_store());
}

}  // namespace services
