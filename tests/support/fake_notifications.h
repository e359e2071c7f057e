// The stand-in notification service (fake_notifications.py) on a private bus, and what it was asked to
// show.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/stand_in_service.h"

namespace test {

class FakeNotifications {
 public:
  // Starts it on the bus at `address`, announcing `capabilities` (comma-separated), and recording into
  // a file in `folder`. Nothing when it does not come up.
  static std::unique_ptr<FakeNotifications> start(const std::string& address,
                                                  const std::filesystem::path& folder,
                                                  const std::string& capabilities = "body");

  // Every notification shown so far, oldest first: {app_name, replaces_id, app_icon, summary, body,
  // actions, hints, expire_timeout}.
  std::vector<base::Json> shown() const;
  // Waits (up to a safety limit) until at least `count` were shown, then answers them all.
  std::vector<base::Json> wait_for(std::size_t count,
                                   std::chrono::seconds limit = std::chrono::seconds(30)) const;

 private:
  FakeNotifications(std::unique_ptr<StandInService> service, std::filesystem::path record)
      : service_(std::move(service)), record_(std::move(record)) {}
  std::unique_ptr<StandInService> service_;
  std::filesystem::path record_;
};

}  // namespace test
