#include "platform/fatal.h"

#include <atomic>
#include <csignal>
#include <exception>
#include <new>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/signal_stack.h"
#include "platform/secret_memory.h"

#if defined(BRIMLA_SANITIZE) || defined(__SANITIZE_ADDRESS__)
#define BRIMLA_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRIMLA_SANITIZER_RUNTIME 1
#endif
#endif
#if defined(BRIMLA_SANITIZER_RUNTIME)
#include <sanitizer/common_interface_defs.h>
#endif

namespace platform {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

std::atomic<std::uint64_t> crash_filter_replaced_count{0};

void on_fatal_signal(int, siginfo_t*, void*) {
  abort_on_unhandled_exception();
}

bool is_our_handler(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_fatal_signal;
}

// Puts every route in place and answers whether any route held something that was not ours.
bool put_routes_in_place() {
  struct sigaction ours {};
  ours.sa_sigaction = on_fatal_signal;
  // Every signal stays blocked while the wipe runs; a second fault meanwhile ends the process at once.
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigfillset(&ours.sa_mask);

  bool replaced = false;
  for (int signal : kFatalSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, &ours, &previous) == 0 && !is_our_handler(previous)) replaced = true;
  }
  if (std::set_terminate(abort_on_unhandled_exception) != &abort_on_unhandled_exception) replaced = true;
  if (std::set_new_handler(abort_on_unhandled_exception) != &abort_on_unhandled_exception) replaced = true;
#if defined(BRIMLA_SANITIZER_RUNTIME)
  // The sanitizer's allocator reports a failed allocation itself and never calls the new handler; its
  // death callback is the one place where that failure, and every report it ends on, can still wipe.
  __sanitizer_set_death_callback(abort_on_unhandled_exception);
#endif
  return replaced;
}

}  // namespace

void abort_on_unhandled_exception() noexcept {
  wipe_and_terminate();
}

void unrecoverable_failure(const char*) noexcept {
  wipe_and_terminate();
}

void install_fatal_routes() {
  base::install_thread_signal_stack();
  put_routes_in_place();
}

bool reinstall_fatal_routes() {
  const bool replaced = put_routes_in_place();
  if (replaced) crash_filter_replaced_count.fetch_add(1, std::memory_order_relaxed);
  return replaced;
}

std::uint64_t crash_filter_replaced() {
  return crash_filter_replaced_count.load(std::memory_order_relaxed);
}

bool disable_core_dumps() {
  const bool not_dumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  const struct rlimit no_core { 0, 0 };
  const bool no_core_limit = ::setrlimit(RLIMIT_CORE, &no_core) == 0;
  return not_dumpable && no_core_limit;
}

}  // namespace platform
