// Runs a program to its end with a given environment and collects what it wrote.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace test {

struct ProcessOutcome {
  bool exited = false;     // ended by exit (false: by a signal, or still running at the time limit)
  int code = -1;           // exit code, or the signal number
  bool timed_out = false;  // killed at the time limit
  std::string out;
  std::string err;
};

// Runs `program` with `arguments` (after the program name) and exactly the environment `environment`
// ("NAME=value" entries), standard input from /dev/null. Waits for the program itself to end, not for
// every holder of its output pipes: a child it leaves behind does not hold the test up. `limit` is only a
// safety net; a program still running then is killed.
ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment,
                           std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace test
