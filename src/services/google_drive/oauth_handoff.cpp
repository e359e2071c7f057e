#include "services/google_drive/oauth_handoff.h"

#include <array>

#include "base/json.h"
#include "deployment_settings.h"
#include "platform/paths.h"

namespace services {
namespace {

constexpr std::array<std::string_view, 2> kInfoFields = {"port", "nonce"};

std::expected<std::uint16_t, std::string> read_handoff_info_field(const base::Json& value) {
  auto port = base::json_unsigned(value, 65535, "u16");
  if (!port) return std::unexpected(port.error());
  return static_cast<std::uint16_t>(*port);
}

}  // namespace

std::expected<std::filesystem::path, std::string> oauth_handoff_path() {
  auto local = platform::local_app_data();
  if (!local) return std::unexpected(std::string("handoff_path_failed"));
  return *local / deployment::kIdentifier / kHandoffFileName;
}

std::expected<OAuthHandoffInfo, std::string> read_oauth_handoff_info(std::string_view bytes) {
  auto json = base::parse_json(bytes);
  if (!json) return std::unexpected(json.error());
  auto record = base::Record::read(*json, kInfoFields, "struct OAuthHandoffInfo");
  if (!record) return std::unexpected(record.error());
  auto port_value = record->require("port");
  if (!port_value) return std::unexpected(port_value.error());
  auto nonce_value = record->require("nonce");
  if (!nonce_value) return std::unexpected(nonce_value.error());
  auto port = read_handoff_info_field(**port_value);
  if (!port) return std::unexpected(port.error());
  auto nonce = base::json_string(**nonce_value);
  if (!nonce) return std::unexpected(nonce.error());
  return OAuthHandoffInfo{*port, std::move(*nonce)};
}

std::string write_oauth_handoff_message(const OAuthHandoffMessage& message) {
  base::Json json = base::Json::object();
  json["nonce"] = message.nonce;
  json["url"] = message.url;
  std::string line = base::to_json_text(json);
  line += '\n';
  return line;
}

}  // namespace services
