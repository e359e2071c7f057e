#include "platform/app_identity.h"

#include <string>

#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include "base/file.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform {
namespace {

bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The Exec key's quoting: the path in double quotes with ", `, $ and \ escaped by a backslash, then the
// string-value escaping of the entry file (a backslash doubled), and % doubled so it is no field code.
std::string exec_quoted(std::string_view path) {
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (char c : quoted) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '%')
      escaped += "%%";
    else
      escaped += c;
  }
  return escaped;
}

}  // namespace

void set_application_id(std::string_view id) {
  g_set_prgname(std::string(id).c_str());
}

std::optional<std::string> desktop_entry_text(std::string_view id, std::string_view display_name,
                                              const std::filesystem::path& executable) {
  const std::string& path = executable.native();
  if (path.empty() || has_control_character(path) || has_control_character(id) ||
      has_control_character(display_name)) {
    return std::nullopt;
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "StartupWMClass={}\n",
      display_name, exec_quoted(path), id);
}

std::expected<void, std::error_code> register_application_display_name(std::string_view id,
                                                                       std::string_view display_name) {
  auto data = data_home();
  auto executable = current_executable_path();
  if (!data || !executable)
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  auto text = desktop_entry_text(id, display_name, *executable);
  if (!text) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

  std::filesystem::path folder = *data / "applications";
  std::filesystem::path target = folder / (std::string(id) + ".desktop");
  if (auto current = base::read_file(target); current && *current == *text) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec);
  auto tmp = folder / fmt::format("{}.desktop.{}.tmp", id, ::getpid());
  return base::write_file_atomic(target, tmp, *text);
}

}  // namespace platform
