// The web-view application host: one process-wide application with web-view windows, the internal page
// scheme, the command channel and the event loop. The shell talks to it only through this header; the
// GTK and WebKit code behind it stays in src/host/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/context.h"
#include "host/menu.h"

namespace host {

class App;
class Window;

// Delivers the one answer of a command call. It may be moved to any thread and answered from there;
// the answer reaches the page through the UI thread. A responder dropped without an answer rejects the
// call with "command dropped", so that no page promise waits forever.
class Responder {
 public:
  class Sink {
   public:
    virtual ~Sink() = default;
    virtual void deliver(bool ok, std::string payload) = 0;
  };

  Responder() = default;
  explicit Responder(std::shared_ptr<Sink> sink) : sink_(std::move(sink)) {}
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // The answer as JSON text (resolves the page's promise with the parsed value).
  void resolve(std::string json_value);
  // The error text (rejects the page's promise with that string).
  void reject(std::string error_text);
  bool answered() const { return sink_ == nullptr; }

 private:
  std::shared_ptr<Sink> sink_;
};

struct CommandCall {
  std::string name;
  std::string args;  // the JSON text of the argument object as the page sent it
  std::string window_label;
  Responder responder;
};

enum class Theme { light, dark };

struct WindowEvent {
  enum class Kind { theme_changed, focus_changed, close_requested };
  Kind kind;
  Theme theme = Theme::light;  // theme_changed: the new system theme
  bool focused = false;        // focus_changed
  bool prevent_default = false;  // close_requested: set to keep the window open
};

struct MenuEvent {
  std::string id;
};

enum class LoadState { started, finished };

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct Point {
  double x = 0, y = 0;
};

struct Size {
  double width = 0, height = 0;
};

// One monitor as the system enumerates it: its whole area (not the work area) in physical pixels, and
// the factor from logical to physical pixels on it.
struct Monitor {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1;
};

// What a web-view window is built with.
struct WebViewSpec {
  std::string label;
  std::string url;  // absolute, on the internal page origin
  std::string title;
  int width = 800, height = 600;          // inner size, logical pixels
  int min_width = 0, min_height = 0;
  bool visible = true;
  // Engine arguments kept for the record; this engine takes none.
  std::string browser_arguments;
  // The engine's data folder; nothing means the engine's default (ephemeral) storage.
  std::optional<std::filesystem::path> data_folder;
  // Scripts run in the top frame of internal documents before the page's own scripts, in order.
  std::vector<std::string> startup_scripts;
  // Hosts that http(s) and ws(s) loads may reach; every other such load is blocked. A leading "*."
  // admits every subdomain.
  std::vector<std::string> allowed_hosts;
  // The documents the top frame may load, as URL filters of the engine (see host/access.h); every other
  // top-level load is refused before a request leaves the engine.
  std::vector<std::string> top_level_documents;
  // A top-level navigation (redirects included); false keeps the view where it was. Asked before
  // anything loads for a link that the top document follows; any other top-level navigation is asked
  // once the filter has refused it (nothing was sent) or it failed on its way, where true shows the
  // engine's failure page. A frame's navigation never reaches it: frames load what the content policy
  // and the filter allow.
  std::function<bool(std::string_view url)> on_navigation;
  std::function<void(std::string_view url)> on_new_window;   // no window is ever opened
  std::function<void(Window&, LoadState)> on_page_load;
  // Answers the destination of a download from the engine's suggested file name, or nothing for the
  // engine's choice. Downloads are always allowed.
  std::function<std::optional<std::filesystem::path>(std::string_view suggested_name)> on_download;
};

// A web-view window. Methods are called on the UI thread unless they say otherwise.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  // Any thread: queues the script for evaluation in the page on the UI thread. Fails only when the
  // window is gone.
  virtual std::expected<void, std::string> eval(std::string script) = 0;
  // Any thread: queues the script for evaluation in the page on the UI thread when the page's top
  // document is an internal one, and calls `done` there with whether it ran to its end. `done` is
  // called exactly once, also when the window is gone or the top document is not internal.
  virtual void eval_in_internal_page(std::string script, std::move_only_function<void(bool ran)> done) = 0;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual Theme system_theme() const = 0;
  virtual void set_background(Rgba colour) = 0;
  virtual void set_title_bar_colours(Rgba caption, Rgba text) = 0;
  virtual void set_webview_background(Rgba colour) = 0;
  virtual double zoom() const = 0;
  virtual void set_zoom(double factor) = 0;
  virtual void reload() = 0;
  // Switches off the engine features a hardened view must not offer (developer tools and their keys,
  // scripts opening windows, hyperlink auditing, access from file pages) and answers whether every one
  // of them now reads back as off.
  virtual bool apply_hardened_settings() = 0;

  // The menu bar, above the web view. Choosing an own item delivers its id to AppConfig::on_menu_event;
  // standard items do their platform action. Setting a menu again replaces the bar.
  virtual std::expected<void, std::string> set_menu(const MenuModel& model) = 0;
  // The menu as set, with the enabled states and labels changed since; nothing before a menu is set.
  virtual const MenuModel* menu() const = 0;
  // Change an own item of a submenu; false when there is no such item.
  virtual bool set_menu_item_enabled(MenuItemPosition at, bool enabled) = 0;
  virtual bool set_menu_item_label(MenuItemPosition at, std::string label) = 0;

  // Geometry. The outer position is the top-left corner of the window with its frame (title bar
  // included); the inner size is the web view's area, without frame and menu bar. Questions answer
  // physical pixels, or nothing when the window cannot tell (not yet realised, gone); the setters take
  // logical pixels and are ignored when the window is gone.
  virtual std::optional<double> scale_factor() const = 0;
  virtual std::optional<Point> outer_position() const = 0;
  virtual std::optional<Size> inner_size() const = 0;
  // The monitors of the window's display, in the order the system enumerates them.
  virtual std::vector<Monitor> monitors() const = 0;
  virtual void set_inner_size(double width, double height) = 0;
  virtual void move_to(double x, double y) = 0;
  // Centres the window on its monitor (before it is first shown: on the monitor it will appear on).
  virtual void centre() = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_fullscreen() const = 0;
  // Brings a minimised window back.
  virtual void restore() = 0;
  // Raises the window and gives it the keyboard focus.
  virtual void focus() = 0;
  // Whether the window has the keyboard focus; nothing when the window cannot tell (it is gone).
  virtual std::optional<bool> has_focus() const = 0;

  // Deletes the IndexedDB databases and the local storage of the window's whole profile (cookies, cache
  // and every other kind stay) and calls `done` on the UI thread with whether the engine reported the
  // clearing complete. `done` is called exactly once, also when the window is already gone.
  virtual void clear_web_storage(std::function<void(bool cleared)> done) = 0;
};

class App {
 public:
  virtual ~App() = default;

  // Any thread. The web-view window with that label, or nothing. The pointer stays valid until the
  // event loop ends; use it on the UI thread (eval excepted).
  virtual Window* find_window(std::string_view label) = 0;
  // UI thread: builds a window with its web view.
  virtual std::expected<Window*, std::string> create_window(WebViewSpec spec) = 0;
  // Any thread: runs `task` on the UI thread.
  virtual void post(std::function<void()> task) = 0;
  // Asks the application to exit with `code` after the run events have been delivered.
  virtual void exit(int code) = 0;
};

enum class RunEvent { exit_requested, exit };

struct AppConfig {
  Context context;
  std::function<void(App&, const MenuEvent&)> on_menu_event;
  std::function<void(Window&, WindowEvent&)> on_window_event;
  // Answers false when it does not know the command; the host then answers "Command {} not found".
  std::function<bool(App&, CommandCall&)> invoke_handler;
  // The largest argument text of one call; a larger one is refused before anything reads it.
  std::size_t max_command_body = 0;
  // Runs once on the UI thread before the first event; an error ends the process.
  std::function<std::expected<void, std::string>(App&)> setup;
  // The exit events carry the code the application exits with.
  std::function<void(App&, RunEvent, int exit_code)> on_run_event;
  // Run each web process in the engine's sandbox; only where the sandbox can run.
  bool web_process_sandbox = false;
  // Test builds only: allow automation (WebDriver) of the web views.
  bool automation = false;
};

// Connects to the desktop's display. The error is a sentence that names the display that could not be
// opened (or says that none is set), for the user to read.
std::expected<void, std::string> open_display();

// Builds the application and runs its event loop on the calling thread; never returns. A failure to
// build (no display, set-up error) is reported through `on_fatal`, which must not return.
[[noreturn]] void run_application(AppConfig config, std::function<void(const std::string&)> on_fatal);

// A modal warning box with one OK button, shown before any window exists. Without a display the text
// goes to standard error.
void show_warning_box(std::string_view caption, std::string_view text);

}  // namespace host
