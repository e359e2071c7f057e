// The application's identity towards the desktop: the program name that its windows carry as their
// class, and the desktop entry that gives that identity its display name.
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

}  // namespace platform
