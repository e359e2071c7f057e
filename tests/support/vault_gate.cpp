/*
 * Sets process-wide state, namely the hardening flags and the crash sweeper's slot, to what the
 * vault's gate wants, and clears it again at the end. Since that state is shared, two gates alive
 * at once would undo each other's work.
 */
#include "support/vault_gate.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <unistd.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "state/app_state.h"
#include "state/crash_sweeper_slot.h"
#include "support/fake_host.h"
#include "vault/hardening_flags.h"
#include "vault/vault.h"

namespace test {
namespace {

namespace fs = std::filesystem;

vault::HardeningFlag* const kFlags[] = {&vault::webview_environment_flag, &vault::webview_hardened_flag,
                                        &vault::lock_watch_flag, &vault::browser_job_flag,
                                        &vault::crash_reports_blocked_flag};

void set_flags(vault::FlagState state) {
  for (auto* flag : kFlags) flag->set(state);
}

}  // namespace

OpenGate::OpenGate() {
  set_flags(vault::FlagState::in_place);
  platform::SpawnRequest request;
  request.executable = "/bin/sleep";
  // Ten minutes, so that the child does not end by itself during a test.
  request.arguments = {"600"};
  auto child = platform::spawn_process(request);
  if (!child) throw std::runtime_error("cannot start the stand-in crash sweeper");
  state::lock_crash_sweeper_child().set(std::move(*child));
}

// The ended child stays in the slot, which differs from an empty slot. Waiting for its end means
// that a check made afterwards does not meet a process still dying.
void OpenGate::kill_sweeper() {
  auto slot = state::lock_crash_sweeper_child();
  if (auto& child = slot.child()) {
    (void)child->kill();
    (void)child->wait(std::chrono::seconds(10));
  }
}

OpenGate::~OpenGate() {
  kill_sweeper();
  state::lock_crash_sweeper_child().set(std::nullopt);
  set_flags(vault::FlagState::unset);
}

const fs::path& fresh_settings_folder() { return recorded_app_data_dir(); }

void reset_vault_session() {
  auto session = vault::lock_vault_session();
  vault::forget_vault_key(session);
}

}  // namespace test
