#include "platform/app_identity.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <glib.h>
#include <unistd.h>

#include "base/file.h"
#include "base/file_lock.h"
#include "base/text.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace platform {
namespace {

// The unsigned loop variable matters: as signed char, the bytes of UTF-8 text would be negative
// and count as control characters. A newline let through would start a new key in the entry file.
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
  // The second pass works on the result of the first, so the order is fixed. The path /a$b becomes
  // "/a\$b" and then "/a\\$b"; one backslash in the path ends up as four.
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

// A letter, then letters, digits, +, - or a dot. This also keeps the separators ; and = out of the
// MimeType key and / out of the entry's file name, which both contain the scheme.
bool is_url_scheme(std::string_view scheme) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (scheme.empty() || !alpha(scheme[0])) return false;
  for (char c : scheme) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Browsers look a handler up by the scheme as their URL parser gives it: in lower case.
std::string scheme_mime_type(std::string_view scheme) {
  return "x-scheme-handler/" + base::ascii_lower(scheme);
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // A carriage return is dropped at the end only, so lines of a file with CRLF endings still
  // match.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool is_group_header(std::string_view line) {
  line = trim_blanks(line);
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// Desktop entries and the list of default applications are small; a longer file is none of them.
constexpr std::size_t kMaxEntryFileBytes = 1024 * 1024;

// The lock every writer of the program's desktop entries and of the list of defaults takes, kept in the
// program's own data folder rather than among the desktop's shared files.
std::expected<std::filesystem::path, std::error_code> entries_lock_file(std::string_view id) {
  auto local = local_app_data();
  if (!local) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  const std::filesystem::path folder = *local / std::string(id);
  if (auto ec = base::make_private_directory(folder)) return std::unexpected(ec);
  return folder / "desktop-entries.lock";
}

// Writes `text` to `target` through a twin beside it ("<name>.<pid>.<n>.tmp"), unless the file has that
// content already. Under the lock, twins of the target that a writer left when it died are removed.
std::expected<void, std::error_code> write_if_changed(std::string_view id,
                                                      const std::filesystem::path& target,
                                                      std::string_view text) {
  if (auto current = base::read_file(target, kMaxEntryFileBytes); current && *current == text) return {};
  if (auto ec = base::create_private_directories(target.parent_path())) return std::unexpected(ec);
  auto lock = entries_lock_file(id);
  if (!lock) return std::unexpected(lock.error());
  auto family = target;
  family += ".tmp";
  // The user's umask decides who may read these, as for every other entry of the desktop's.
  return base::write_file_locked(target, family, *lock, text, {.mode = 0644, .umask_applies = true});
}

}  // namespace

void set_application_id(std::string_view id) {
  // The desktop matches windows to an entry by its StartupWMClass, which desktop_entry_text fills
  // from its id, so both need the same id.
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

  return write_if_changed(id, *data / "applications" / (std::string(id) + ".desktop"), *text);
}

std::optional<std::string> url_scheme_entry_text(std::string_view scheme, std::string_view display_name,
                                                 const std::filesystem::path& executable,
                                                 std::string_view switch_arg) {
  const std::string& path = executable.native();
  if (!is_url_scheme(scheme) || path.empty() || has_control_character(path) ||
      has_control_character(display_name) || has_control_character(switch_arg)) {
    return std::nullopt;
  }
  // %u, the URL, is a field code and must stand outside any quotes.
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} {} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={};\n",
      display_name, exec_quoted(path), exec_quoted(switch_arg), scheme_mime_type(scheme));
}

std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id) {
  constexpr std::string_view kGroup = "[Default Applications]";
  const std::string entry = fmt::format("{}={}", mime_type, desktop_id);

  std::vector<std::string_view> lines;
  // The lines are views into mimeapps, without their newlines. A final newline adds no empty line:
  // "a\nb\n" gives two lines.
  for (std::size_t start = 0; start < mimeapps.size();) {
    std::size_t end = mimeapps.find('\n', start);
    if (end == std::string_view::npos) end = mimeapps.size();
    lines.push_back(mimeapps.substr(start, end - start));
    start = end + 1;
  }

  std::size_t group = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trim_blanks(lines[i]) == kGroup) {
      group = i;
      break;
    }
  }

  std::vector<std::string> out(lines.begin(), lines.end());
  if (group == lines.size()) {
    // A blank line sets the new group apart, unless the list is empty or already ends with one.
    if (!out.empty() && !trim_blanks(out.back()).empty()) out.emplace_back();
    out.emplace_back(kGroup);
    out.push_back(entry);
  } else {
    // The key is replaced where it stands, or added after the group's last entry.
    std::size_t insert_at = group + 1;
    bool replaced = false;
    for (std::size_t i = group + 1; i < lines.size() && !is_group_header(lines[i]); ++i) {
      std::string_view line = trim_blanks(lines[i]);
      if (line.empty() || line.front() == '#') continue;
      // Blank lines and comments do not move the insertion point. With the header at 0, an entry
      // at 1, a blank line at 2 and the next group at 3, a new entry goes in at 2, before the
      // blank line.
      insert_at = i + 1;
      std::size_t equals = line.find('=');
      if (equals != std::string_view::npos &&
          base::equals_ignoring_ascii_case(trim_blanks(line.substr(0, equals)), mime_type)) {
        // The whole line is replaced, including any other applications it listed for this type.
        out[i] = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.insert(out.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
  }

  // Each line gets a newline, the last one too. Running the function again on its own result gives
  // the same text, so a repeated registration leaves the file untouched.
  std::string text;
  for (const std::string& line : out) {
    text += line;
    text += '\n';
  }
  return text;
}

std::expected<void, std::error_code> register_url_scheme(std::string_view id, std::string_view scheme,
                                                         std::string_view display_name,
                                                         std::string_view switch_arg) {
  auto data = data_home();
  auto config = roaming_app_data();
  auto executable = current_executable_path();
  if (!data || !config || !executable)
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  auto entry = url_scheme_entry_text(scheme, display_name, *executable, switch_arg);
  if (!entry || has_control_character(id) || id.find('/') != std::string_view::npos)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));

  const std::string desktop_id = fmt::format("{}-{}.desktop", id, base::ascii_lower(scheme));
  if (auto written = write_if_changed(id, *data / "applications" / desktop_id, *entry); !written)
    return written;

  // The default is written into the user's own list, which the desktop consults before any other.
  const std::filesystem::path list = *config / "mimeapps.list";
  std::string current;
  if (auto read = base::read_file(list, kMaxEntryFileBytes)) {
    current = std::move(*read);
  } else if (read.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(read.error());
  }
  return write_if_changed(id, list, with_default_application(current, scheme_mime_type(scheme), desktop_id));
}

}  // namespace platform
