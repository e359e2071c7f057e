// A host without a display: windows that record what the shell asks of them and answer what a test sets.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/app.h"

namespace test {

class FakeWindow final : public host::Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  // What the window answers.
  host::Theme theme = host::Theme::light;

  // What the shell did to it.
  std::vector<std::string> scripts;
  std::vector<std::string> calls;  // "show", "hide", "reload"
  std::vector<host::Rgba> backgrounds, webview_backgrounds;
  std::vector<std::pair<host::Rgba, host::Rgba>> title_bar_colours;
  double zoom_factor = 1.0;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> eval(std::string script) override;
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  host::Theme system_theme() const override { return theme; }
  void set_background(host::Rgba colour) override { backgrounds.push_back(colour); }
  void set_title_bar_colours(host::Rgba caption, host::Rgba text) override {
    title_bar_colours.push_back({caption, text});
  }
  void set_webview_background(host::Rgba colour) override { webview_backgrounds.push_back(colour); }
  double zoom() const override { return zoom_factor; }
  void set_zoom(double factor) override { zoom_factor = factor; }
  void reload() override { calls.push_back("reload"); }
  bool apply_hardened_settings() override { return true; }

 private:
  std::string label_;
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
  void post(std::function<void()> task) override { posted.push_back(std::move(task)); }
  void exit(int code) override { exit_codes.push_back(code); }
  void reset();
};

// The application handle of this test process: a FakeApp recorded once, emptied by each call.
FakeApp& recorded_fake_app();

}  // namespace test
