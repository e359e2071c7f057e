/*
 * Gathers the Google Drive settings from the environment, with built-in values as fallback, and
 * derives the OAuth redirect scheme from the client id. The environment is read again on each call
 * to google_drive_config. Checks on the client id tighten in steps: google_drive_is_configured
 * only wants it non-blank, google_redirect_scheme tests its shape, and is_registrable_scheme
 * allows fewer characters still.
 */
#include "services/google_drive/config.h"

#include <algorithm>
#include <cstdlib>

#include "base/text.h"
#include "deployment_settings.h"

namespace services::google_drive {
namespace {

// No origin ends in a slash, because the paths appended to them begin with one.
constexpr std::string_view kAccountsOrigin = "https://accounts.google.com";
constexpr std::string_view kTokenOrigin = "https://oauth2.googleapis.com";
constexpr std::string_view kApiOrigin = "https://www.googleapis.com";

// A variable holding only blanks counts as unset. The built-in value is returned untrimmed, which
// is why later checks trim again.
std::string setting(const char* variable, std::string_view built_in) {
  if (const char* value = std::getenv(variable); value != nullptr) {
    std::string_view trimmed = base::trim_white_space(value);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(built_in);
}

// Test builds send every Google exchange to one local server; the paths stay Google's.
std::string origin(std::string_view google_origin) {
#ifdef BRIMLA_TESTING
  if (const char* local = std::getenv("BRIMLA_TEST_GOOGLE_ORIGIN"); local != nullptr && local[0] != '\0') {
    return local;
  }
#endif
  return std::string(google_origin);
}

// Plain comparisons keep the answer independent of the locale and defined for negative char
// values, unlike std::isalnum.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

GoogleDriveConfig google_drive_config() {
  GoogleDriveConfig config;
  config.client_id = setting("BRIMLA_GOOGLE_DRIVE_CLIENT_ID", deployment::kGoogleClientId);
  config.picker_key = setting("BRIMLA_GOOGLE_PICKER_API_KEY", deployment::kGooglePickerApiKey);
  config.app_id = setting("BRIMLA_GOOGLE_APP_ID", deployment::kGoogleAppId);
  config.authorize_endpoint = origin(kAccountsOrigin) + "/o/oauth2/v2/auth";
  config.token_endpoint = origin(kTokenOrigin) + "/token";
  config.drive_base = origin(kApiOrigin) + "/drive/v3";
  return config;
}

bool google_drive_is_configured(const GoogleDriveConfig& config) {
  // The emptiness test is needed because std::all_of is true for an empty range.
  std::string_view app_id = base::trim_white_space(config.app_id);
  return !base::trim_white_space(config.client_id).empty() && !app_id.empty() &&
         std::all_of(app_id.begin(), app_id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> google_redirect_scheme(std::string_view client_id) {
  std::string_view id = base::trim_white_space(client_id);
  // The `<=` refuses an id that is the suffix alone. "123-abc.apps.googleusercontent.com" leaves
  // the prefix "123-abc" and gives "com.googleusercontent.apps.123-abc".
  if (id.size() <= kClientIdSuffix.size() || !id.ends_with(kClientIdSuffix)) return std::nullopt;
  std::string_view prefix = id.substr(0, id.size() - kClientIdSuffix.size());
  if (!std::all_of(prefix.begin(), prefix.end(),
                   [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-' || c == '_'; })) {
    return std::nullopt;
  }
  return std::string(kReversedClientIdSuffix) + std::string(prefix);
}

std::string google_redirect_uri(std::string_view scheme) {
  return std::string(scheme) + std::string(kRedirectPath);
}

// Underscore is refused here although google_redirect_scheme lets it through: client id prefix
// "123-a_b" yields a scheme, but not a registrable one. URI schemes do not allow that character.
bool is_registrable_scheme(std::string_view scheme) {
  return scheme.size() >= kReversedClientIdSuffix.size() && scheme.starts_with(kReversedClientIdSuffix) &&
         std::all_of(scheme.begin(), scheme.end(),
                     [](char c) { return is_ascii_alnum(c) || c == '.' || c == '-'; });
}

std::expected<base::HttpsClient, std::string> google_http_client(bool https_only) {
  // The flag is not passed on to the client; false is refused before one is built.
  if (!https_only) return std::unexpected(std::string(kNetwork));
  base::HttpsClient client;
  client.user_agent = std::string(base::kCloudUserAgent);
  client.timeout = base::kDefaultHttpsTimeout;
  client.max_redirects = base::kDefaultMaxRedirects;
  return client;
}

}  // namespace services::google_drive
