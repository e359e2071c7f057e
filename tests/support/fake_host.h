// A host without a display: windows that record what the shell asks of them and answer what a test sets.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app.h"

namespace test {

class FakeWindow final : public host::Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  // What the window answers.
  host::Theme theme = host::Theme::light;
  std::optional<double> scale = 1.0;
  std::optional<host::Point> position;  // physical
  std::optional<host::Size> size;       // physical
  std::vector<host::Monitor> monitor_list;
  bool minimized = false, maximized = false, fullscreen = false;
  std::optional<bool> focused = false;  // nothing: the window cannot tell

  // What clear_web_storage does with its completion: call it with true or false, drop it unanswered, or
  // keep it for the test to call later (kept_clearing).
  enum class Clearing { succeed, fail, drop, keep };
  Clearing clearing = Clearing::succeed;
  std::function<void(bool)> kept_clearing;
  int clear_requests = 0;

  // What the shell did to it. `scripts` is written by eval, which may run on any thread: read it through
  // scripts_seen() while other threads run.
  std::vector<std::string> scripts;
  std::vector<std::string> calls;  // "show", "hide", "focus", "restore", "centre", "move x,y", "size wxh"
  std::vector<host::Rgba> backgrounds, webview_backgrounds;
  std::vector<std::pair<host::Rgba, host::Rgba>> title_bar_colours;
  double zoom_factor = 1.0;
  int zoom_changes = 0;
  std::optional<host::MenuModel> menu_model;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> eval(std::string script) override;
  // Records the script as eval does and answers whether `internal_page` says the page is internal.
  void eval_in_internal_page(std::string script, std::move_only_function<void(bool ran)> done) override;
  bool internal_page = true;
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  host::Theme system_theme() const override { return theme; }
  void set_background(host::Rgba colour) override { backgrounds.push_back(colour); }
  void set_title_bar_colours(host::Rgba caption, host::Rgba text) override {
    title_bar_colours.push_back({caption, text});
  }
  void set_webview_background(host::Rgba colour) override { webview_backgrounds.push_back(colour); }
  double zoom() const override { return zoom_factor; }
  void set_zoom(double factor) override;
  void reload() override { calls.push_back("reload"); }
  bool apply_hardened_settings() override { return true; }
  void clear_web_storage(std::function<void(bool cleared)> done) override;
  std::vector<std::string> scripts_seen() const;

  std::expected<void, std::string> set_menu(const host::MenuModel& model) override;
  const host::MenuModel* menu() const override { return menu_model ? &*menu_model : nullptr; }
  bool set_menu_item_enabled(host::MenuItemPosition at, bool enabled) override;
  bool set_menu_item_label(host::MenuItemPosition at, std::string label) override;
  // The menu's item with that id among the submenus' direct items, or nullptr.
  const host::MenuItem* menu_item(std::string_view id) const;

  std::optional<double> scale_factor() const override { return scale; }
  std::optional<host::Point> outer_position() const override { return position; }
  std::optional<host::Size> inner_size() const override { return size; }
  std::vector<host::Monitor> monitors() const override { return monitor_list; }
  // The setters move the answers along, as a window would.
  void set_inner_size(double width, double height) override;
  void move_to(double x, double y) override;
  void centre() override { calls.push_back("centre"); }
  bool is_minimized() const override { return minimized; }
  bool is_maximized() const override { return maximized; }
  bool is_fullscreen() const override { return fullscreen; }
  void restore() override;
  void focus() override { calls.push_back("focus"); }
  std::optional<bool> has_focus() const override { return focused; }

 private:
  std::string label_;
  mutable std::mutex scripts_mutex_;
};

class FakeApp final : public host::App {
 public:
  std::vector<FakeWindow*> windows;  // not owned
  std::vector<int> exit_codes;
  std::vector<std::function<void()>> posted;

  host::Window* find_window(std::string_view label) override;
  std::expected<host::Window*, std::string> create_window(host::WebViewSpec) override {
    return std::unexpected(std::string("the fake host builds no windows"));
  }
  // Posted tasks wait in `posted` for the test to run them, unless `run_posts_at_once` says otherwise.
  bool run_posts_at_once = false;
  void post(std::function<void()> task) override;
  void exit(int code) override { exit_codes.push_back(code); }
  void reset();
};

// The application handle of this test process: a FakeApp recorded once, emptied by each call.
FakeApp& recorded_fake_app();

// The application data folder of this test process: a temporary folder recorded once (and removed at
// exit), emptied by each call.
const std::filesystem::path& recorded_app_data_dir();

}  // namespace test
