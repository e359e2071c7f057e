#include "support/fake_host.h"

#include <stdexcept>

#include "shell/app_state.h"

namespace test {

std::expected<void, std::string> FakeWindow::eval(std::string script) {
  scripts.push_back(std::move(script));
  return {};
}

host::Window* FakeApp::find_window(std::string_view label) {
  for (FakeWindow* window : windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

void FakeApp::reset() {
  windows.clear();
  exit_codes.clear();
  posted.clear();
}

FakeApp& recorded_fake_app() {
  static FakeApp* app = [] {
    auto* fake = new FakeApp;  // lives as long as the process, like the recorded handle
    shell::record_app_handle(*fake);
    if (shell::app_handle() != fake) throw std::logic_error("another application handle was recorded first");
    return fake;
  }();
  app->reset();
  return *app;
}

}  // namespace test
