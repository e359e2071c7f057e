// A command call as the host makes it, with a responder that records the answers it receives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "host/app.h"
#include "shell/command_router.h"

namespace test {

// The answers one call received, from whichever thread gave them.
class RecordedAnswers final : public host::Responder::Sink {
 public:
  void deliver(bool ok, std::string payload) override {
    std::lock_guard lock(mutex_);
    got_.push_back({ok, std::move(payload)});
    changed_.notify_all();
  }

  // Waits (up to a safety limit) for the first answer, then answers all that came.
  std::vector<shell::CommandOutcome> wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !got_.empty(); });
    return got_;
  }
  std::vector<shell::CommandOutcome> now() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<shell::CommandOutcome> got_;
};

struct TestCall {
  std::shared_ptr<RecordedAnswers> answers = std::make_shared<RecordedAnswers>();
  host::CommandCall call;

  TestCall(std::string name, std::string args, std::string window_label = "main")
      : call{.name = std::move(name),
             .args = std::move(args),
             .window_label = std::move(window_label),
             .responder = host::Responder(answers)} {}
};

// The answers of a call answered once, with a value or with an error.
inline std::vector<shell::CommandOutcome> resolved(std::string json) {
  return {{true, std::move(json)}};
}
inline std::vector<shell::CommandOutcome> rejected(std::string error) {
  return {{false, std::move(error)}};
}

}  // namespace test

namespace shell {

inline bool operator==(const CommandOutcome& a, const CommandOutcome& b) {
  return a.ok == b.ok && a.payload == b.payload;
}
inline void PrintTo(const CommandOutcome& o, std::ostream* os) {
  *os << (o.ok ? "ok " : "error ") << o.payload;
}

}  // namespace shell
