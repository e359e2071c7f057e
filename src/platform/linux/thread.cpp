/*
 * Runs a function on a pthread whose stack size the caller picks. start() puts the function and
 * the thread's handle in a State that the returned object owns, and join() releases it. A non-null
 * state_ thus means a thread not yet joined; destroying or assigning over such an object
 * terminates the process.
 */
#include "platform/thread.h"

#include <exception>
#include <utility>

#include <pthread.h>
#include <unistd.h>

#include "base/signal_stack.h"

namespace platform {

struct StackThread::State {
  pthread_t thread{};
  std::function<void()> body;
};

namespace {

// Rounds up to whole pages, since pthread_attr_setstacksize may refuse other sizes: with 4096-byte
// pages, 10000 becomes 12288 and 8192 stays as it is.
std::size_t page_rounded(std::size_t size) {
  long page = ::sysconf(_SC_PAGESIZE);
  auto p = static_cast<std::size_t>(page > 0 ? page : 4096);
  return (size + p - 1) / p * p;
}

}  // namespace

void* StackThread::run_body(void* state) {
  base::install_thread_signal_stack();
  static_cast<State*>(state)->body();
  return nullptr;
}

std::expected<StackThread, std::error_code> StackThread::start(std::size_t stack_size,
                                                               std::function<void()> body) {
  // On the heap, so that the pointer given to the new thread stays good when the StackThread is
  // moved.
  auto state = std::make_unique<State>();
  state->body = std::move(body);
  pthread_attr_t attributes;
  if (int rc = pthread_attr_init(&attributes); rc != 0)
    return std::unexpected(std::error_code(rc, std::system_category()));
  int rc = pthread_attr_setstacksize(&attributes, page_rounded(stack_size));
  if (rc == 0) rc = pthread_create(&state->thread, &attributes, run_body, state.get());
  pthread_attr_destroy(&attributes);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));
  StackThread thread;
  thread.state_ = std::move(state);
  return thread;
}

StackThread::StackThread(StackThread&& other) noexcept : state_(std::move(other.state_)) {}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (this != &other) {
    if (state_) std::terminate();
    state_ = std::move(other.state_);
  }
  return *this;
}

StackThread::~StackThread() {
  if (state_) std::terminate();
}

std::error_code StackThread::join() {
  if (!state_) return std::make_error_code(std::errc::invalid_argument);
  // A failed join keeps the state, so the object still counts as unjoined.
  if (int rc = pthread_join(state_->thread, nullptr); rc != 0) return {rc, std::system_category()};
  state_.reset();
  return {};
}

}  // namespace platform
