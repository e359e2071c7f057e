#include "support/fake_notifications.h"

#include <sstream>
#include <thread>

#include "base/file.h"

namespace test {

std::unique_ptr<FakeNotifications> FakeNotifications::start(const std::string& address,
                                                            const std::filesystem::path& folder,
                                                            const std::string& capabilities) {
  auto record = folder / "notifications.jsonl";
  auto service = StandInService::start(
      "fake_notifications.py",
      {"--address", address, "--record", record.string(), "--capabilities", capabilities});
  if (!service) return nullptr;
  return std::unique_ptr<FakeNotifications>(new FakeNotifications(std::move(service), std::move(record)));
}

std::vector<base::Json> FakeNotifications::shown() const {
  std::vector<base::Json> out;
  auto text = base::read_file(record_);
  if (!text) return out;
  std::istringstream lines(*text);
  // The service writes each line whole before it answers; a line without its end is still being written.
  for (std::string line; std::getline(lines, line);) {
    if (lines.eof()) break;
    if (auto value = base::parse_json(line)) out.push_back(std::move(*value));
  }
  return out;
}

std::vector<base::Json> FakeNotifications::wait_for(std::size_t count, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto seen = shown();
  while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = shown();
  }
  return seen;
}

}  // namespace test
