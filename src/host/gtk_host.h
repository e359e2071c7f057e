// The GTK and WebKit side of the host. Only src/host/*.cpp include this header.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/access.h"
#include "host/app.h"

namespace host {

// Load GTK (with GDK), and the web engine (with GTK and libsoup), once per process; every call into them
// comes after one of these. The error names the library that could not be loaded.
std::expected<void, std::string> load_toolkit();
std::expected<void, std::string> load_web_engine();

// Owns one reference of a GObject.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* adopted) : ptr_(adopted) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.ptr_, nullptr));
    return *this;
  }
  ~GRef() { reset(); }
  static GRef retain(T* ptr) {
    if (ptr != nullptr) g_object_ref(ptr);
    return GRef(ptr);
  }
  void reset(T* adopted = nullptr) {
    if (ptr_ != nullptr) g_object_unref(ptr_);
    ptr_ = adopted;
  }
  T* get() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

class GtkApp;

class WebWindow final : public Window {
 public:
  WebWindow(GtkApp& app, WebViewSpec spec, WebKitWebView* view, GtkWindow* window, GtkWidget* layout);
  ~WebWindow() override;

  const std::string& label() const override { return spec_.label; }
  std::expected<void, std::string> eval(std::string script) override;
  void eval_in_internal_page(std::string script, std::move_only_function<void(bool ran)> done) override;
  void show() override;
  void hide() override;
  Theme system_theme() const override;
  void set_background(Rgba colour) override;
  void set_title_bar_colours(Rgba caption, Rgba text) override;
  void set_webview_background(Rgba colour) override;
  double zoom() const override;
  void set_zoom(double factor) override;
  void reload() override;
  bool apply_hardened_settings() override;
  void clear_web_storage(std::function<void(bool cleared)> done) override;

  // Menu bar (menu_bar.cpp).
  std::expected<void, std::string> set_menu(const MenuModel& model) override;
  const MenuModel* menu() const override { return menu_model_ ? &*menu_model_ : nullptr; }
  bool set_menu_item_enabled(MenuItemPosition at, bool enabled) override;
  bool set_menu_item_label(MenuItemPosition at, std::string label) override;

  // Geometry (window_geometry.cpp).
  std::optional<double> scale_factor() const override;
  std::optional<Point> outer_position() const override;
  std::optional<Size> inner_size() const override;
  std::vector<Monitor> monitors() const override;
  void set_inner_size(double width, double height) override;
  void move_to(double x, double y) override;
  void centre() override;
  bool is_minimized() const override;
  bool is_maximized() const override;
  bool is_fullscreen() const override;
  void restore() override;
  void focus() override;
  std::optional<bool> has_focus() const override;

  // What a menu item's "activate" signal carries.
  struct MenuAction {
    WebWindow* window;
    MenuItem::Kind kind;
    std::string id;
    StandardItem standard;
  };

  // Runs a standard item's action (menu_bar.cpp).
  void run_standard_item(StandardItem item);
  GtkApp& app() const { return app_; }

  WebKitWebView* view() const { return view_; }
  GtkWindow* gtk_window() const { return window_; }
  const WebViewSpec& spec() const { return spec_; }
  // Marks the window gone (its widgets are being destroyed); later evals fail.
  void detach();
  // The address of the top document the view last committed; empty before the first one. UI thread.
  const std::string& committed_uri() const { return committed_uri_; }
  void set_committed_uri(std::string uri) { committed_uri_ = std::move(uri); }
  // Navigations that the top document announced as its own, each taken once by the engine's question
  // about it; an announcement that no question followed soon lapses. UI thread.
  void note_own_navigation(std::string uri);
  bool take_own_navigation(std::string_view uri);

 private:
  void set_css(GtkCssProvider* provider, const std::string& css);
  GtkWidget* build_menu_item(const MenuItem& item);
  void remove_menu();
  // What the window adds around the web view in the size that GTK sets and reports: the menu bar.
  Size chrome() const;

  GtkApp& app_;
  WebViewSpec spec_;
  WebKitWebView* view_;
  GtkWindow* window_;
  GtkWidget* layout_;
  GRef<GtkCssProvider> window_css_;
  GRef<GtkCssProvider> title_css_;
  GtkWidget* menu_bar_ = nullptr;
  GRef<GtkAccelGroup> accel_group_;
  std::optional<MenuModel> menu_model_;
  // The widgets of the submenus' direct items: [entry][item], for later changes by position.
  std::vector<std::vector<GtkWidget*>> menu_widgets_;
  std::vector<std::unique_ptr<MenuAction>> menu_actions_;
  std::string committed_uri_;
  struct OwnNavigation {
    std::string uri;
    std::chrono::steady_clock::time_point at;
  };
  std::deque<OwnNavigation> own_navigations_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

class GtkApp final : public App {
 public:
  explicit GtkApp(AppConfig config);
  ~GtkApp() override;

  Window* find_window(std::string_view label) override;
  std::expected<Window*, std::string> create_window(WebViewSpec spec) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;

  const AppConfig& config() const { return config_; }
  // The window whose web view is `view`, or nothing.
  WebWindow* window_for_view(WebKitWebView* view);
  // Every window, in the order they were built.
  std::vector<WebWindow*> windows();
  // Delivers an own menu item's id to the application.
  void menu_event(const std::string& id);
  // The main loop: runs until `exit`; answers the exit code.
  int run();
  // Removes the folders made for this run only (the content filter's store without a data folder).
  void remove_private_folders();

  // Events raised by the widgets.
  void window_event(WebWindow& window, WindowEvent& event);
  void theme_changed();

 private:
  WebKitWebContext* web_context(const std::optional<std::filesystem::path>& data_folder);
  WebKitUserContentFilterStore* filter_store(const std::optional<std::filesystem::path>& data_folder);
  void on_automation_started(WebKitAutomationSession* session);

  static void handle_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void handle_command_request(WebKitURISchemeRequest* request, gpointer self);

  AppConfig config_;
  GRef<WebKitWebContext> context_;
  GRef<WebKitUserContentFilterStore> filter_store_;
  std::optional<std::filesystem::path> private_filter_folder_;
  mutable std::mutex windows_mutex_;
  std::vector<std::unique_ptr<WebWindow>> windows_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

// The page and command schemes (page_scheme.cpp, command_channel.cpp).
void serve_page_request(GtkApp& app, WebKitURISchemeRequest* request);
void serve_command_request(GtkApp& app, WebKitURISchemeRequest* request);

// The scripts of internal pages (bridge_script.cpp): the command bridge, and the watch that tells the
// host of the top document's own navigations (in the world kNavigationWorld, posting kNavigationMessage).
extern const char* const kBridgeScript;
extern const char* const kNavigationWorld;
extern const char* const kNavigationMessage;
extern const char* const kNavigationWatchScript;

// Whether a response body is zeroed when the engine releases it: command answers are, page files not.
enum class BodyWipe { none, zero_on_release };

// Finishes `request` with a complete response.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    const std::vector<std::pair<std::string, std::string>>& headers, std::string body,
                    BodyWipe wipe = BodyWipe::none);

}  // namespace host
