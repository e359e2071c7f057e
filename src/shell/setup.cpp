/*
 * Brings the application up and reacts to its window's events. setup_app records the application
 * handle and data folder, builds the main window, then starts the watches and background tasks;
 * only a failure in create_main_window stops it. Window creation also publishes flags to the vault
 * side: whether the crash-report entry was blocked, whether the view got its profile, and whether
 * its settings were hardened, which a posted task may decide later. The view's host list and the
 * browser's resolver rules both come from allowed_hosts, so they change together.
 */
#include "shell/setup.h"

#include <filesystem>

#include <fmt/format.h>

#include "base/file.h"
#include "base/runtime.h"
#include "base/url.h"
#include "deployment_settings.h"
#include "platform/directory.h"
#include "platform/paths.h"
#include "services/browser.h"
#include "services/win_update.h"
#include "shell/app_menu.h"
#include "shell/appearance.h"
#include "shell/background_guard.h"
#include "shell/crash_sweeper.h"
#include "shell/menu.h"
#include "shell/navigation.h"
#include "shell/updater.h"
#include "shell/window_state.h"
#include "state/app_state.h"
#include "state/page_events.h"
#include "state/settings.h"
#include "vault/hardening_flags.h"
#include "vault/hello_lock.h"
#include "vault/vault_lock.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// The host of an origin such as "https://api.example:8443" ("api.example"), as the web view will
// resolve it. A build setting that does not parse names no host.
std::string origin_host(std::string_view origin) {
  auto url = base::parse_url(origin);
  return url ? url->host() : std::string();
}

}  // namespace

// Suppresses the context menu except over input fields, links, media or selected text, and leaves
// events alone that the page already handled. The target can be a text node, which has no
// closest(), so its parent element is taken instead.
const std::string_view kContextMenuFilterScript =
    "window.addEventListener(\"contextmenu\",function(e){if(e.defaultPrevented)return;var t=e.target;"
    "if(t&&t.nodeType!==1)t=t.parentElement;"
    "if(t&&t.closest&&t.closest(\"input,textarea,[contenteditable],a[href],img,video,audio\"))return;"
    "var s=window.getSelection&&window.getSelection();if(s&&!s.isCollapsed&&String(s).trim())return;"
    "e.preventDefault()})";

const std::string_view kTransparencyResetScript =
    "document.documentElement&&delete document.documentElement.dataset.reduceTransparency";

void remove_staging_leftovers() {
  auto temp = platform::Directory::open(platform::temp_dir(), platform::FinalLink::follow);
  if (!temp) return;
  auto names = temp->entry_names();
  if (!names) return;
  for (const std::string& name : *names) {
    if (services::is_staging_folder_name(name)) (void)delete_own_folder(*temp, name);
  }
}

std::vector<std::string> allowed_hosts() {
  return {origin_host(deployment::kApiOrigin),   std::string(deployment::kStatusHost),
          std::string(deployment::kSiteHost),    std::string(deployment::kImageHost),
          std::string(deployment::kStaticHosts), "localhost"};
}

std::string browser_arguments() {
  // The first rule makes every host name fail to resolve, and each EXCLUDE lifts it for one entry:
  // hosts a.example and localhost would give "MAP * ~NOTFOUND, EXCLUDE a.example, EXCLUDE
  // localhost".
  std::string rules = "MAP * ~NOTFOUND";
  for (const auto& host : allowed_hosts()) rules += ", EXCLUDE " + host;
  return fmt::format(
      "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --disable-crash-reporter "
      "--disable-breakpad --disable-background-networking --disable-component-update --disable-sync "
      "--disable-domain-reliability --no-pings --metrics-recording-only --host-resolver-rules=\"{}\"",
      rules);
}

std::expected<host::Window*, std::string> create_main_window(host::App& app) {
  host::WebViewSpec spec;
  spec.label = kMainLabel;
  spec.url = std::string(deployment::kPageOrigin) + "/index.html";
  spec.title = kMainTitle;
  spec.width = kMainWidth;
  spec.height = kMainHeight;
  spec.min_width = kMainMinWidth;
  spec.min_height = kMainMinHeight;
  // Stays hidden until colours, saved position and menu have been set; show() comes last.
  spec.visible = false;
  spec.browser_arguments = browser_arguments();
  spec.allowed_hosts = allowed_hosts();
  spec.top_level_documents = top_level_document_filters(spec.allowed_hosts);

  // The profile lives in the local data folder only when its crash-report entry could be blocked
  // first; otherwise the view runs on ephemeral storage and the gate keeps the vault key locked.
  bool environment = false;
  if (auto profile = state::local_data_dir()) {
    if (ensure_crashpad_blocked(*profile)) {
      vault::crash_reports_blocked_flag.set(vault::FlagState::in_place);
      spec.data_folder = *profile;
      environment = true;
    }
  }

  spec.startup_scripts = {std::string(kContextMenuFilterScript), std::string(kTransparencyResetScript)};
  spec.on_navigation = [](std::string_view url) { return on_navigation(url, services::open_in_browser); };
  spec.on_new_window = [](std::string_view url) { on_new_window(url, services::open_in_browser); };
  spec.on_page_load = on_page_load;
  auto downloads = platform::downloads_dir();
  spec.on_download = [downloads](std::string_view suggested) -> std::optional<fs::path> {
    // Only the last path component counts: "../../a.txt" becomes "a.txt" in the downloads folder.
    // "a/" has an empty last component and gets no path, like "." and "..".
    fs::path name = fs::path(suggested).filename();
    if (!downloads || name.empty() || name == "." || name == "..") return std::nullopt;
    return *downloads / name;
  };

  auto window = app.create_window(std::move(spec));
  if (!window) return std::unexpected(window.error());

  set_appearance_preference(parse_appearance(state::load_settings().appearance));
  apply_frame_colors(**window, appearance_preference(), (*window)->system_theme());

  restore_window_rect(**window);

  if (auto menu = (*window)->set_menu(app_menu()); !menu) return std::unexpected(menu.error());

  vault::webview_environment_flag.set(environment ? vault::FlagState::in_place : vault::FlagState::failed);
  // Unset until the posted task has run; without a profile the hardening is not tried and counts
  // as failed.
  vault::webview_hardened_flag.set(vault::FlagState::unset);
  if (!environment) {
    vault::webview_hardened_flag.set(vault::FlagState::failed);
  } else {
    // The window is looked up again when the task runs, as it may be gone by then. The application
    // is captured by reference and must outlive the task.
    app.post([&app] {
      if (host::Window* main = app.find_window(kMainLabel)) harden_webview_settings(*main);
    });
  }
  (*window)->show();
  return *window;
}

void harden_webview_settings(host::Window& window) {
  bool applied = window.apply_hardened_settings();
  vault::webview_hardened_flag.set(applied ? vault::FlagState::in_place : vault::FlagState::failed);
}

std::expected<void, std::string> setup_app(host::App& app) {
  // Comes first because page events, the sidebar command and the close handler reach the
  // application through this handle.
  state::record_app_handle(app);
  if (auto roaming = platform::roaming_app_data()) {
    fs::path dir = *roaming / deployment::kIdentifier;
    // Only this user may change what the settings say (the idle lock among them), whatever the umask.
    (void)base::make_private_directory(dir);
    state::record_app_data_dir(dir);
  }
  auto window = create_main_window(app);
  if (!window) return std::unexpected(window.error());
  // Needs the menu that create_main_window has attached; without it the zoom items would not be
  // found and would keep their initial state.
  apply_saved_zoom(app, **window);
  // Sleep and a locked session lock the vault; the watch publishes whether it runs, which the gate demands.
  set_sleep_watch_callback([](platform::SessionNotice) { vault::vault_lock(); });
  // The callback is already set at this point, so even an early notice locks the vault.
  start_sleep_watch();
  vault::lock_hello_prompt_observer().set(emit_hello_prompt_event);
  base::spawn_task(background_guard_loop());
  set_update_app_handle(app);
  // Matches by name alone, so it runs before the update check is spawned; a later sweep could take
  // a staging folder still in use.
  remove_staging_leftovers();
  base::spawn_task(background_update_check());
  return {};
}

void emit_hello_prompt_event(bool pending, std::string_view reason) {
  base::Json detail = base::Json::object();
  detail["type"] = "hello";
  detail["kind"] = pending ? "pending" : "done";
  detail["reason"] = std::string(reason);
  state::dispatch_page_event(std::move(detail));
}

void on_window_event(host::Window& window, host::WindowEvent& event) {
  using Kind = host::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::theme_changed: {
      // Uses the theme that the event carries; the focus case below asks the window instead and
      // leaves the background as it is.
      bool dark = use_dark(appearance_preference(), event.theme);
      const FrameColours& colours = frame_colours(dark);
      window.set_background(colours.window_background);
      window.set_title_bar_colours(colours.caption, colours.caption_text);
      break;
    }
    case Kind::focus_changed: {
      const FrameColours& colours = frame_colours(use_dark(appearance_preference(), window.system_theme()));
      window.set_title_bar_colours(colours.caption, colours.caption_text);
      break;
    }
    case Kind::close_requested: {
      event.prevent_default = true;
      // Saved before hiding, while the window is still as the user left it. The default close is
      // prevented, so the application ends through exit(0) instead.
      if (host::Window* main = state::main_window()) save_window_state(*main);
      window.hide();
      if (host::App* app = state::app_handle()) app->exit(0);
      break;
    }
  }
}

}  // namespace shell
