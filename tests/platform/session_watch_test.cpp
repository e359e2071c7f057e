/*
 * Runs the session watch against private buses and checks what it reports. `Watch` runs the
 * blocking call on its own thread, whose callbacks append to lists under a mutex, while the test
 * thread waits for those lists to equal an expected history. Since the watch ends only when it
 * cannot start or its bus goes, a test must bring about one of these before its `Watch` is
 * destroyed.
 */
#include "platform/session_watch.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_login1.h"
#include "support/scoped_env.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace {

using platform::SessionNotice;
using namespace std::chrono_literals;

// Runs the watch on a thread of its own against the bus at `address` and records what it reports.
class Watch {
 public:
  explicit Watch(const std::string& address) : env_("BRIMLA_TEST_SYSTEM_BUS_ADDRESS", address) {
    thread_ = std::thread([this] {
      platform::run_session_watch(
          [this](bool watching) { record([&] { states_.push_back(watching); }); },
          [this](SessionNotice notice) { record([&] { notices_.push_back(notice); }); });
      record([&] { ended_ = true; });
    });
  }
  // Blocks until the watch returns; nothing here asks it to stop.
  ~Watch() { thread_.join(); }

  // The safety net only: each wait normally ends within milliseconds.
  bool wait_for(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex_);
    // The condition is evaluated with the mutex held, so it may read the lists directly but must
    // not call `notices`, which takes the same lock.
    return changed_.wait_for(lock, 30s, condition);
  }
  bool wait_states(std::vector<bool> expected) {
    return wait_for([&] { return states_ == expected; });
  }
  bool wait_notices(std::vector<SessionNotice> expected) {
    return wait_for([&] { return notices_ == expected; });
  }
  bool wait_end() {
    return wait_for([&] { return ended_; });
  }
  std::vector<SessionNotice> notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }

 private:
  template <class F>
  void record(F change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }

  // Order matters: the address is set before the thread starts, and the thread, started in the
  // constructor's body, finds every other member built.
  test::ScopedEnv env_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> states_;
  std::vector<SessionNotice> notices_;
  bool ended_ = false;
  std::thread thread_;
};

TEST(SessionWatch, IsNotWatchingWithoutABusOrWithoutTheLoginService) {
  test::TempDir dir;
  {
    Watch watch("unix:path=" + (dir.path() / "nothing-here").string());
    EXPECT_TRUE(watch.wait_end());
    EXPECT_TRUE(watch.wait_states({false}));
  }
  auto bus = test::SessionBus::start(dir.path());
  ASSERT_TRUE(bus);
  Watch watch(bus->address());
  EXPECT_TRUE(watch.wait_end());
  EXPECT_TRUE(watch.wait_states({false}));
}

TEST(SessionWatch, ReportsSleepAndTheSessionLockUntilTheBusGoes) {
  test::TempDir dir;
  auto bus = test::SessionBus::start(dir.path());
  ASSERT_TRUE(bus);
  auto login = test::FakeLogin1::start(bus->address());
  ASSERT_TRUE(login);
  {
    Watch watch(bus->address());
    ASSERT_TRUE(watch.wait_states({true}));
    // Waking up is no reason to lock.
    ASSERT_TRUE(login->emit("wake"));
    // Notices arrive in a list compared as a whole, so a report caused by the earlier wake-up
    // would make the next wait fail.
    ASSERT_TRUE(login->emit("sleep"));
    EXPECT_TRUE(watch.wait_notices({SessionNotice::suspending}));
    ASSERT_TRUE(login->emit("lock"));
    EXPECT_TRUE(watch.wait_notices({SessionNotice::suspending, SessionNotice::session_locked}));
    // A session that becomes inactive is reported as locked, hence the second equal entry.
    ASSERT_TRUE(login->emit("inactive"));
    EXPECT_TRUE(watch.wait_notices(
        {SessionNotice::suspending, SessionNotice::session_locked, SessionNotice::session_locked}));

    // The bus ends: the watch reports that it no longer watches, and its thread ends.
    login.reset();
    bus.reset();
    EXPECT_TRUE(watch.wait_states({true, false}));
    EXPECT_TRUE(watch.wait_end());
  }
}

TEST(SessionWatch, OutsideAnySessionStillWatchesForSleep) {
  test::TempDir dir;
  auto bus = test::SessionBus::start(dir.path());
  ASSERT_TRUE(bus);
  auto login = test::FakeLogin1::start(bus->address(), "");
  ASSERT_TRUE(login);
  // Declared before the watch, so the variable is already unset when the thread starts and is
  // restored only after it has been joined.
  test::ScopedEnv no_session("XDG_SESSION_ID", std::nullopt);
  Watch watch(bus->address());
  ASSERT_TRUE(watch.wait_states({true}));
  ASSERT_TRUE(login->emit("sleep"));
  EXPECT_TRUE(watch.wait_notices({SessionNotice::suspending}));
  login.reset();
  bus.reset();
  EXPECT_TRUE(watch.wait_end());
}

}  // namespace
