// A host without a display for the vault's tests: windows that record the scripts they are given and
// answer storage clearing as the test says, and an application that runs posted tasks at once.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/app.h"

namespace test {

class StubWindow final : public host::Window {
 public:
  explicit StubWindow(std::string label = "main") : label_(std::move(label)) {}

  enum class Clearing { succeed, fail, drop, keep };
  // What clear_web_storage does with its completion: call it with true or false, drop it unanswered, or
  // keep it for the test to call later (kept_clearing).
  Clearing clearing = Clearing::succeed;
  std::function<void(bool)> kept_clearing;
  int clear_requests = 0;

  std::vector<std::string> scripts() const;

  const std::string& label() const override { return label_; }
  std::expected<void, std::string> eval(std::string script) override;
  void show() override {}
  void hide() override {}
  host::Theme system_theme() const override { return host::Theme::light; }
  void set_background(host::Rgba) override {}
  void set_title_bar_colours(host::Rgba, host::Rgba) override {}
  void set_webview_background(host::Rgba) override {}
  double zoom() const override { return 1.0; }
  void set_zoom(double) override {}
  void reload() override {}
  bool apply_hardened_settings() override { return true; }
  void clear_web_storage(std::function<void(bool cleared)> done) override;

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> scripts_;
};

class StubApp final : public host::App {
 public:
  std::vector<StubWindow*> windows;  // not owned

  host::Window* find_window(std::string_view label) override;
  std::expected<host::Window*, std::string> create_window(host::WebViewSpec) override {
    return std::unexpected(std::string("the stub host builds no windows"));
  }
  void post(std::function<void()> task) override { task(); }
  void exit(int) override {}
};

// The application handle of this test process: a StubApp recorded once, its window list emptied by each
// call.
StubApp& recorded_stub_app();

}  // namespace test
