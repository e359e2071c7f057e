// The application's identity towards the desktop: the program name that its windows carry as their
// class, the desktop entry that gives that identity its display name, and the desktop entries through
// which the desktop hands URLs of the application's own schemes to it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Sets the program name that the toolkit gives every window of this process as its class (and that
// the desktop matches to the desktop entry of the same name).
void set_application_id(std::string_view id);

// The text of the desktop entry that names the identity `id` as `display_name` and starts `executable`;
// nothing when the path cannot be written into an entry safely (a line break or other control
// character in it).
std::optional<std::string> desktop_entry_text(std::string_view id, std::string_view display_name,
                                              const std::filesystem::path& executable);

// Writes the desktop entry $XDG_DATA_HOME/applications/<id>.desktop (atomically; left alone when it
// already has that content), starting the running executable.
std::expected<void, std::error_code> register_application_display_name(std::string_view id,
                                                                       std::string_view display_name);

// The desktop entry, hidden from menus, that hands each URL of `scheme` to `executable` as its two
// arguments `switch_arg` and the URL. Nothing when the scheme is not a URL scheme (an ASCII letter, then
// letters, digits, "+", "-" and "."), or a path or text holds a control character.
std::optional<std::string> url_scheme_entry_text(std::string_view scheme, std::string_view display_name,
                                                 const std::filesystem::path& executable,
                                                 std::string_view switch_arg);

// The text of a mimeapps.list (possibly empty) with `desktop_id` as the default application of
// `mime_type`: the first group "[Default Applications]" gets the key, replacing the one there; every
// other line stays as it was.
std::string with_default_application(std::string_view mimeapps, std::string_view mime_type,
                                     std::string_view desktop_id);

// Makes the running executable the current user's handler of `scheme`: the desktop entry
// $XDG_DATA_HOME/applications/<id>-<scheme>.desktop, and that entry as the default of
// "x-scheme-handler/<scheme>" in $XDG_CONFIG_HOME/mimeapps.list. Each file is replaced atomically
// whenever its content differs; no desktop database needs rebuilding, since the default names the entry.
std::expected<void, std::error_code> register_url_scheme(std::string_view id, std::string_view scheme,
                                                         std::string_view display_name,
                                                         std::string_view switch_arg);

}  // namespace platform
