#include "platform/fatal.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <exception>
#include <new>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Our own alternate stacks: room for the kernel's signal frame (which grows with the vector state) and the
// handler, with a guard page below so that a handler running off its end faults instead of writing over
// whatever lies there.
constexpr std::size_t kSignalStackBytes = 64 * 1024;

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

std::size_t needed_signal_stack_bytes() {
  const long kernel_minimum = ::sysconf(_SC_MINSIGSTKSZ);
  return static_cast<std::size_t>(std::max(kernel_minimum, 2048L)) + 16 * 1024;
}

// The alternate stack this thread installed, released when the thread ends. What the thread had before is
// put back first, so whoever installed that can still release it.
class ThreadSignalStack {
 public:
  ThreadSignalStack() = default;
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;
  ~ThreadSignalStack() {
    if (mapping_ == nullptr) return;
    ::sigaltstack(&previous_, nullptr);
    ::munmap(mapping_, mapping_bytes_);
  }

  bool installed() const { return mapping_ != nullptr; }

  bool install(const stack_t& previous) {
    const std::size_t guard = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t total = guard + kSignalStackBytes;
    void* mapping = ::mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return false;
    auto* stack = static_cast<char*>(mapping) + guard;
    stack_t ours{};
    ours.ss_sp = stack;
    ours.ss_size = kSignalStackBytes;
    if (::mprotect(stack, kSignalStackBytes, PROT_READ | PROT_WRITE) != 0 ||
        ::sigaltstack(&ours, nullptr) != 0) {
      ::munmap(mapping, total);
      return false;
    }
    mapping_ = mapping;
    mapping_bytes_ = total;
    previous_ = previous;
    return true;
  }

 private:
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  stack_t previous_{};
};

thread_local ThreadSignalStack thread_signal_stack;

}  // namespace

void abort_on_unhandled_exception() noexcept {
  wipe_and_terminate();
}

void unrecoverable_failure(const char*) noexcept {
  wipe_and_terminate();
}

bool install_thread_signal_stack() {
  if (thread_signal_stack.installed()) return true;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return false;
  if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= needed_signal_stack_bytes()) return true;
  return thread_signal_stack.install(current);
}

void install_fatal_routes() {
  install_thread_signal_stack();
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
