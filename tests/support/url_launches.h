// Records what the application hands to the system's URL handler: test builds start the program named
// by $BRIMLA_TEST_URL_HANDLER, and this points it at a script that writes down each launch. The same
// recorder stands in for other programs the application starts on their own, through the variable
// that names their stand-in ($BRIMLA_TEST_INSTALLER_LAUNCHER for update installers).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace test {

struct UrlLaunch {
  std::uint32_t pid = 0;
  std::vector<std::string> arguments;  // after the program name
  std::uint32_t session = 0;           // the handler's session id
  std::vector<std::string> streams;    // where its descriptors 0, 1 and 2 led
  std::vector<int> descriptors;        // the descriptors open in it (its shell's own included)
};

class UrlLaunches {
 public:
  explicit UrlLaunches(const std::string& variable = "BRIMLA_TEST_URL_HANDLER");

  // The launches recorded so far, in no particular order.
  std::vector<UrlLaunch> recorded() const;
  // Waits (up to a safety limit) until `count` launches are recorded and answers them.
  std::vector<UrlLaunch> wait_for(std::size_t count) const;
  // The first argument of each launch so far, after waiting for `count` of them.
  std::vector<std::string> wait_for_urls(std::size_t count) const;

 private:
  TempDir dir_;
  ScopedEnv env_;
};

}  // namespace test
