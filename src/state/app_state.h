// Process-wide values that set-up records once and many parts read afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "host/app.h"

namespace state {

// The application handle. Page events and window actions do nothing before it is recorded.
void record_app_handle(host::App& app);
host::App* app_handle();

// The application data folder (roaming application data + the identifier), once set-up fixed it.
void record_app_data_dir(std::filesystem::path dir);
std::optional<std::filesystem::path> app_data_dir();

// The local data folder: local application data + the identifier (web view profile, secret store,
// hand-off file). Nothing when the local application-data folder is unknown.
std::optional<std::filesystem::path> local_data_dir();

// The label of the main web-view window.
inline constexpr std::string_view kMainLabel = "main";

// The web-view window "main", when the application handle is recorded and the window exists.
host::Window* main_window();

}  // namespace state
