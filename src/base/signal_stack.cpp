#include "base/signal_stack.h"

#include <algorithm>
#include <csignal>
#include <cstddef>

#include <sys/mman.h>
#include <unistd.h>

namespace base {
namespace {

// Our own alternate stacks: room for the kernel's signal frame (which grows with the vector state) and the
// handler, with a guard page below so that a handler running off its end faults instead of writing over
// whatever lies there.
constexpr std::size_t kSignalStackBytes = 64 * 1024;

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

bool install_thread_signal_stack() {
  if (thread_signal_stack.installed()) return true;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0) return false;
  if ((current.ss_flags & SS_DISABLE) == 0 && current.ss_size >= needed_signal_stack_bytes()) return true;
  return thread_signal_stack.install(current);
}

}  // namespace base
