// A stand-in service written in Python (tests/support/*.py) running beside a test: started with its
// arguments, ready once it has printed "ready", ended with the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

namespace test {

class StandInService {
 public:
  // Runs tests/support/`script` with `args` and waits until it prints "ready". Nothing when it does not
  // start or does not get ready in time.
  static std::unique_ptr<StandInService> start(const std::string& script,
                                               const std::vector<std::string>& args);
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;
  ~StandInService();

 private:
  explicit StandInService(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// Runs a program with standard input and output on the null device and answers whether it exited with 0.
bool run_quietly(const std::vector<std::string>& args);

}  // namespace test
