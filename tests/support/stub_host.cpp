/*
 * Gives tests a window and an application that need no display: the window stores scripts under a
 * mutex, and the application finds windows by label in a list it does not own.
 */
#include "support/stub_host.h"

#include "shell/app_state.h"

namespace test {

// Returns a copy, so the caller can go through it while eval appends.
std::vector<std::string> StubWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::expected<void, std::string> StubWindow::eval(std::string script) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(script));
  return {};
}

void StubWindow::clear_web_storage(std::function<void(bool cleared)> done) {
  ++clear_requests;
  switch (clearing) {
    case Clearing::succeed:
      return done(true);
    case Clearing::fail:
      return done(false);
    case Clearing::drop:
      return;
    case Clearing::keep:
      kept_clearing = std::move(done);
      return;
  }
}

host::Window* StubApp::find_window(std::string_view label) {
  for (StubWindow* window : windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

StubApp& recorded_stub_app() {
  // Never destroyed: the recorded handle must stay valid for the whole process.
  static StubApp& app = []() -> StubApp& {
    auto* made = new StubApp;
    shell::record_app_handle(*made);
    return *made;
  }();
  // The pointers are borrowed and may belong to windows of an earlier test.
  app.windows.clear();
  return app;
}

}  // namespace test
