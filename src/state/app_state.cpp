/*
 * Holds the application handle and the data folder for the whole process; the first recorded value
 * of each stays and later ones are ignored. The handle is atomic and the folder is guarded by a
 * mutex, so threads may read while another records. The main window is looked up afresh on each
 * call.
 */
#include "state/app_state.h"

#include <atomic>
#include <mutex>

#include "deployment_settings.h"
#include "platform/paths.h"

namespace state {
namespace {

std::atomic<host::App*> the_app{nullptr};
std::mutex data_dir_mutex;
std::optional<std::filesystem::path> the_data_dir;

}  // namespace

void record_app_handle(host::App& app) {
  host::App* expected = nullptr;
  the_app.compare_exchange_strong(expected, &app);
}

host::App* app_handle() {
  return the_app.load();
}

void record_app_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(data_dir_mutex);
  if (!the_data_dir) the_data_dir = std::move(dir);
}

std::optional<std::filesystem::path> app_data_dir() {
  std::lock_guard lock(data_dir_mutex);
  return the_data_dir;
}

std::optional<std::filesystem::path> local_data_dir() {
  auto local = platform::local_app_data();
  if (!local) return std::nullopt;
  return *local / deployment::kIdentifier;
}

host::Window* main_window() {
  host::App* app = app_handle();
  return app != nullptr ? app->find_window(kMainLabel) : nullptr;
}

}  // namespace state
