// Records what the application hands to the system's URL handler: test builds start the program named
// by $BRIMLA_TEST_URL_HANDLER, and this points it at a script that writes down each launch. The same
// recorder stands in for other programs the application starts on their own, through the variable
// that names their stand-in ($BRIMLA_TEST_INSTALLER_LAUNCHER for update installers).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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
  // When the argument was the file URL of a forwarding page: where that page sent the browser, read
  // while the handler ran.
  std::optional<std::string> forwarded_to;

  // Where the browser ends up: the forwarded URL, else the argument.
  std::string url() const;
};

class UrlLaunches {
 public:
  // `linger`: how long each launched handler stays running after it has recorded its launch, as a
  // browser's starter may.
  explicit UrlLaunches(const std::string& variable = "BRIMLA_TEST_URL_HANDLER",
                       std::chrono::seconds linger = std::chrono::seconds(0));

  // The launches recorded so far, in no particular order.
  std::vector<UrlLaunch> recorded() const;
  // Waits (up to a safety limit) until `count` launches are recorded and answers them.
  std::vector<UrlLaunch> wait_for(std::size_t count) const;
  // Where each launch so far sends the browser (`UrlLaunch::url`), after waiting for `count` of them.
  std::vector<std::string> wait_for_urls(std::size_t count) const;

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// The processes (of any user) whose argument list holds `text` anywhere, as every local user can read
// them in /proc.
std::vector<std::uint32_t> processes_with_argument_text(std::string_view text);

// What is wrong while `launch` waits (its handler lingers): every process whose arguments hold one of
// `secrets`, or that the scan could not see the handler's own arguments. Empty when all is well.
std::string secrets_in_arguments(const UrlLaunch& launch, const std::vector<std::string>& secrets);

}  // namespace test
