// One small command's round trip through the router: the call as the host hands it over (name and
// argument text), table look-up, argument reading, the body, and the answer delivered to the responder.
// The inline path answers before the router returns; the task path goes through the run time's
// workers and back.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "shell/command_router.h"
#include "shell/commands.h"

namespace {

class NoWindows final : public host::App {
 public:
  host::Window* find_window(std::string_view) override { return nullptr; }
  std::expected<host::Window*, std::string> create_window(host::WebViewSpec) override {
    return std::unexpected(std::string("none"));
  }
  void post(std::function<void()> task) override { task(); }
  void exit(int) override {}
};

// Counts answers and lets the benchmark wait for the next one.
class Answers final : public host::Responder::Sink {
 public:
  void deliver(bool ok, std::string payload) override {
    benchmark::DoNotOptimize(payload.data());
    std::lock_guard lock(mutex_);
    ok_ += ok ? 1 : 0;
    ++count_;
    changed_.notify_one();
  }
  void wait_for(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }
  std::uint64_t ok() {
    std::lock_guard lock(mutex_);
    return ok_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
  std::uint64_t ok_ = 0;
};

void round_trips(benchmark::State& state, const shell::CommandTable& table, const char* name,
                 const char* args, bool wait) {
  NoWindows app;
  auto answers = std::make_shared<Answers>();
  std::uint64_t calls = 0;
  for (auto _ : state) {
    host::CommandCall call{
        .name = name, .args = args, .window_label = "main", .responder = host::Responder(answers)};
    if (!table.route(app, call)) state.SkipWithError("not routed");
    ++calls;
    if (wait) answers->wait_for(calls);
  }
  answers->wait_for(calls);
  if (answers->ok() != calls) state.SkipWithError("a call failed");
}

void BM_InlineCommand(benchmark::State& state) {
  round_trips(state, shell::command_table(), "dictation_stop", "{}", false);
}
BENCHMARK(BM_InlineCommand);

// Argument reading with a text argument; the URL does not parse, so nothing is launched.
void BM_InlineCommandWithArgument(benchmark::State& state) {
  round_trips(state, shell::command_table(), "open_external", R"({"url":"not a url"})", false);
}
BENCHMARK(BM_InlineCommandWithArgument);

void BM_TaskCommand(benchmark::State& state) {
  static const shell::CommandTable table({shell::task_command(
      "echo", [](bool flag) { return flag; }, shell::Bool{"flag"})});
  round_trips(state, table, "echo", R"({"flag":true})", true);
}
BENCHMARK(BM_TaskCommand)->UseRealTime();

}  // namespace
