#include "support/fake_host.h"

#include <stdexcept>

#include <fmt/format.h>

#include "state/app_state.h"
#include "support/temp_dir.h"

namespace test {

std::expected<void, std::string> FakeWindow::eval(std::string script) {
  std::lock_guard lock(scripts_mutex_);
  scripts.push_back(std::move(script));
  return {};
}

void FakeWindow::eval_in_internal_page(std::string script, std::move_only_function<void(bool ran)> done) {
  if (internal_page) (void)eval(std::move(script));
  done(internal_page);
}

std::vector<std::string> FakeWindow::scripts_seen() const {
  std::lock_guard lock(scripts_mutex_);
  return scripts;
}

void FakeWindow::clear_web_storage(std::function<void(bool cleared)> done) {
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

void FakeWindow::set_zoom(double factor) {
  zoom_factor = factor;
  ++zoom_changes;
}

std::expected<void, std::string> FakeWindow::set_menu(const host::MenuModel& model) {
  menu_model = model;
  return {};
}

bool FakeWindow::set_menu_item_enabled(host::MenuItemPosition at, bool enabled) {
  if (!menu_model || at.entry >= menu_model->entries.size()) return false;
  auto& items = menu_model->entries[at.entry].items;
  if (at.item >= items.size()) return false;
  items[at.item].enabled = enabled;
  return true;
}

bool FakeWindow::set_menu_item_label(host::MenuItemPosition at, std::string label) {
  if (!menu_model || at.entry >= menu_model->entries.size()) return false;
  auto& items = menu_model->entries[at.entry].items;
  if (at.item >= items.size()) return false;
  items[at.item].label = std::move(label);
  return true;
}

const host::MenuItem* FakeWindow::menu_item(std::string_view id) const {
  if (!menu_model) return nullptr;
  for (const auto& entry : menu_model->entries) {
    for (const auto& item : entry.items) {
      if (item.id == id) return &item;
    }
  }
  return nullptr;
}

void FakeWindow::set_inner_size(double width, double height) {
  calls.push_back(fmt::format("size {}x{}", width, height));
  double s = scale.value_or(1);
  size = host::Size{width * s, height * s};
}

void FakeWindow::move_to(double x, double y) {
  calls.push_back(fmt::format("move {},{}", x, y));
  double s = scale.value_or(1);
  position = host::Point{x * s, y * s};
}

void FakeWindow::restore() {
  calls.push_back("restore");
  minimized = false;
}

host::Window* FakeApp::find_window(std::string_view label) {
  for (FakeWindow* window : windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

void FakeApp::post(std::function<void()> task) {
  if (run_posts_at_once) return task();
  posted.push_back(std::move(task));
}

void FakeApp::reset() {
  windows.clear();
  exit_codes.clear();
  posted.clear();
  run_posts_at_once = false;
}

FakeApp& recorded_fake_app() {
  static FakeApp* app = [] {
    auto* fake = new FakeApp;  // lives as long as the process, like the recorded handle
    state::record_app_handle(*fake);
    if (state::app_handle() != fake) throw std::logic_error("another application handle was recorded first");
    return fake;
  }();
  app->reset();
  return *app;
}

const std::filesystem::path& recorded_app_data_dir() {
  static TempDir dir;
  static bool recorded = [] {
    state::record_app_data_dir(dir.path());
    if (state::app_data_dir() != dir.path()) throw std::logic_error("another data folder was recorded first");
    return true;
  }();
  (void)recorded;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
  return dir.path();
}

}  // namespace test
