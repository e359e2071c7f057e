#include "shell/app.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "deployment_settings.h"
#include "host/app.h"
#include "platform/app_identity.h"
#include "platform/command_line.h"
#include "platform/fatal.h"
#include "platform/heap.h"
#include "platform/instance_window.h"
#include "platform/job.h"
#include "platform/single_instance.h"
#include "platform/thread.h"
#include "platform/web_sandbox.h"
#include "shell/commands.h"
#include "shell/context.h"
#include "shell/crash_sweeper.h"
#include "shell/crash_sweeper_child.h"
#include "shell/menu.h"
#include "shell/oauth_handoff_sender.h"
#include "shell/setup.h"
#include "shell/updater.h"
#include "shell/webview_environment.h"
#include "shell/webview_policies.h"
#include "shell/window_state.h"
#include "state/app_state.h"
#include "state/launch_mode.h"
#include "vault/hardening_flags.h"
#include "vault/win_sign_child.h"

namespace shell {
namespace {

// A start without a display: a plain failure, told apart from the wipe's 13 and the refusal's 78.
constexpr int kNoDisplayExitCode = 1;

[[noreturn]] void exit_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// The application is ending: the window's geometry is kept, a held update is installed when the user
// wants that (a started installer ends the process there with 0, after the same job end and notice),
// the processes left in its job end with it, and, when it ends with 0, the crash sweeper learns that
// this was no crash.
void on_run_event(host::App&, host::RunEvent event, int exit_code) {
  if (event != host::RunEvent::exit) return;
  if (host::Window* main = state::main_window()) save_window_state(*main);
  install_update_on_quit();
  platform::end_job();
  if (exit_code == 0) announce_orderly_exit();
}

AppContext join_context_thread(platform::StackThread& thread, std::optional<AppContext>& result) {
  if (thread.join() || !result) platform::unrecoverable_failure("application context thread");
  return std::move(*result);
}

AppContext create_context_on_large_stack() {
  std::optional<AppContext> result;
  auto thread = platform::StackThread::start(kContextThreadStackSize,
                                             [&result] { result.emplace(generated_context()); });
  if (!thread) platform::unrecoverable_failure("application context thread");
  return join_context_thread(*thread, result);
}

[[noreturn]] void run_application_role(bool automation) {
  // One instance per user: a second start brings the first one's window forward and ends.
  if (platform::acquire_single_instance_lock(kSingleInstanceName) == platform::InstanceLock::held_elsewhere) {
    platform::focus_running_instance(
        platform::instance_lock_holder(platform::single_instance_lock_path(kSingleInstanceName)));
    exit_process(0);
  }

  // From here on every unrecoverable failure, in any thread, ends the process through the wipe.
  platform::install_fatal_routes();
  platform::disable_core_dumps();
  platform::tune_heap();

  // Crash reports of earlier runs go, and the sweeper child watches this run.
  if (auto name = current_exe_file_name()) sweep_crash_reports(*name, /*targeted=*/false, 0);
  clear_crashpad_reports();
  start_crash_sweeper_child();

  // The identity the desktop knows the windows by, and its display name; both are best effort.
  platform::set_application_id(deployment::kIdentifier);
  (void)platform::register_application_display_name(deployment::kIdentifier, deployment::kProductName);

  // The job: entered after the sweeper child started, since that child must outlive the application.
  vault::browser_job_flag.set(platform::enter_job() ? vault::FlagState::in_place : vault::FlagState::failed);

  // Nothing that started this process may redirect the web view's engine.
  if (auto removed = remove_webview_overrides(automation); !removed) {
    platform::unrecoverable_failure("environment override could not be removed");
  }

  // Whether the web processes can run in their sandbox is known by the time the web view is made; the probe
  // runs meanwhile.
  auto sandbox_probe = platform::WebSandboxProbe::start();

  // A web-view policy that names this program changes how its window runs: refuse to start.
  if (check_webview2_policies(current_exe_file_name().value_or(std::string()))) show_cannot_start_safely();

  // Without a display there is no window to run: one line says which display is missing, and the start
  // ends as a failure, not as a crash.
  if (auto display = host::open_display(); !display) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(deployment::kProductName.size()),
                 deployment::kProductName.data(), display.error().c_str());
    exit_process(kNoDisplayExitCode);
  }

  // The application: the menu events, the window events, the commands and set-up.
  host::AppConfig config;
  config.on_menu_event = on_menu_event;
  config.on_window_event = on_window_event;
  config.invoke_handler = invoke_handler;
  config.max_command_body = kMaxCommandArgumentsBytes;
  config.setup = setup_app;
  config.on_run_event = on_run_event;
  config.automation = automation;
  // The web processes run in the engine's sandbox wherever it can run; without it they would still
  // run, with this user's whole reach.
  if (auto sandbox = sandbox_probe.result()) {
    config.web_process_sandbox = true;
  } else {
    std::fprintf(stderr, "brimla: the web process runs without its sandbox: %s\n", sandbox.error().c_str());
  }

  // The context is built on a thread with a large stack; the main thread keeps the default one.
  config.context = std::move(create_context_on_large_stack().host);

  // The event loop takes over the main thread.
  host::run_application(std::move(config), [](const std::string&) {
    platform::unrecoverable_failure("the application could not be built");
  });
}

}  // namespace

void run_app() {
  const auto& arguments = platform::command_line();
  state::LaunchMode mode = state::choose_launch_mode(arguments);
  switch (mode.role) {
    case state::LaunchMode::Role::exit_at_once:
      exit_process(0);
    case state::LaunchMode::Role::oauth_handoff:
      send_oauth_handoff(mode.argument);
      exit_process(0);
    case state::LaunchMode::Role::hello_sign:
      vault::hello_sign_child(mode.parent_pid);
    case state::LaunchMode::Role::crash_sweeper:
      crash_sweeper_main(mode.parent_pid);
    case state::LaunchMode::Role::application:
      break;
  }
  bool automation =
      deployment::kTestBuild && arguments.size() > 1 && arguments[1] == state::kAutomationSwitch;
  run_application_role(automation);
}

}  // namespace shell
