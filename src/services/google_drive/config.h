// The Google Drive configuration: the product's Google registration (client id, picker key, app id),
// the fixed Google endpoints, the redirect scheme derived from the client id, and the HTTPS client of
// every Google exchange.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/https.h"

namespace services::google_drive {

// Google's domain for the client ids of installed applications, and its reversed form, which begins
// the redirect scheme.
inline constexpr std::string_view kClientIdSuffix = ".apps.googleusercontent.com";
inline constexpr std::string_view kReversedClientIdSuffix = "com.googleusercontent.apps.";
inline constexpr std::string_view kRedirectPath = ":/oauth2redirect";
// The per-file Drive scope: the app sees only the files the user picks or the app creates.
inline constexpr std::string_view kDriveFileScope = "https://www.googleapis.com/auth/drive.file";
// The script that loads the picker in the picker page.
inline constexpr std::string_view kApiLoaderScript = "https://apis.google.com/js/api.js";

inline constexpr std::string_view kNotConfigured = "not_configured";
inline constexpr std::string_view kNetwork = "network";

// Built afresh for every command and never stored.
struct GoogleDriveConfig {
  std::string client_id;
  std::string picker_key;
  std::string app_id;
  std::string authorize_endpoint;
  std::string token_endpoint;
  std::string drive_base;
  bool https_only = true;
};

// Each of the three registration values comes from its environment variable
// (BRIMLA_GOOGLE_DRIVE_CLIENT_ID, BRIMLA_GOOGLE_PICKER_API_KEY, BRIMLA_GOOGLE_APP_ID) when that is set
// and not blank, trimmed; else from the build's settings. Test builds take the origin of the three
// Google hosts from BRIMLA_TEST_GOOGLE_ORIGIN when it is set.
GoogleDriveConfig google_drive_config();

// A client id after trimming, and an app id of ASCII digits only; the picker key plays no part.
bool google_drive_is_configured(const GoogleDriveConfig& config);

// The reversed client-id domain followed by the client id's own prefix, for a (trimmed) client id that
// ends with Google's domain after a non-empty prefix of ASCII letters, digits, ".", "-" and "_".
std::optional<std::string> google_redirect_scheme(std::string_view client_id);
// The scheme followed by ":/oauth2redirect".
std::string google_redirect_uri(std::string_view scheme);
// The stricter test a scheme passes before it is registered with the desktop: at least as long as the
// reversed domain, beginning with it, and ASCII letters, digits, "." and "-" only.
bool is_registrable_scheme(std::string_view scheme);

// The client of every Google exchange: 30 seconds per request, the cloud User-Agent, https only. The
// client speaks nothing but https, so asking for anything else answers "network".
std::expected<base::HttpsClient, std::string> google_http_client(bool https_only);

}  // namespace services::google_drive
