/*
 * These tests drive a pipe over which a process tells its watcher that its exit is an orderly one.
 * make_exit_notice_pipe yields a sender and a read descriptor; the descriptor is released into
 * ExitNoticeReceiver::claim, and read_exit then answers orderly or other. The cases cover which
 * descriptors claim accepts, how read_exit judges what arrives, and that announcing with no reader
 * left does not kill the sender.
 */
#include "platform/exit_notice.h"

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::WatchedExit;

TEST(ExitNotice, OnlyTheReadEndOfAPipeIsClaimed) {
  test::TempDir temp;
  auto notice = platform::make_exit_notice_pipe();
  auto other = platform::make_exit_notice_pipe();
  ASSERT_TRUE(notice && other);
  // The file and the null device are opened read-only, as a pipe's read end is, so the access mode
  // alone cannot explain why they are refused.
  int file = ::open((temp.path() / "f").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int closed = ::dup(null);
  ::close(closed);
  // The write end of a pipe is at hand when a descriptor was passed the wrong way round.
  int write_end =
      ::open(("/proc/self/fd/" + std::to_string(other->read.get())).c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_end, 0);
  struct Case {
    const char* what;
    int fd;
    bool claimed;
  };
  for (const auto& c : std::vector<Case>{{"regular file", file, false},
                                         {"null device", null, false},
                                         {"closed number", closed, false},
                                         {"write end of a pipe", write_end, false}}) {
    EXPECT_EQ(platform::ExitNoticeReceiver::claim(c.fd).has_value(), c.claimed) << c.what;
  }
  EXPECT_TRUE(platform::ExitNoticeReceiver::claim(notice->read.release()).has_value());
  ::close(file);
  ::close(null);
  ::close(write_end);
}

TEST(ExitNotice, ReceiverTellsAnAnnouncedExitFromAnyOther) {
  struct Case {
    const char* what;
    bool announce;
    bool close_sender;
    WatchedExit expected;
  };
  for (const auto& c :
       std::vector<Case>{{"announced, then ended", true, true, WatchedExit::orderly},
                         {"announced, end still pending", true, false, WatchedExit::orderly},
                         {"ended without a word", false, true, WatchedExit::other},
                         {"write end still held elsewhere", false, false, WatchedExit::other}}) {
    auto notice = platform::make_exit_notice_pipe();
    ASSERT_TRUE(notice.has_value());
    auto receiver = platform::ExitNoticeReceiver::claim(notice->read.release());
    ASSERT_TRUE(receiver.has_value()) << c.what;
    if (c.announce) {
      notice->sender.announce();
      // A repeated announcement must still read as orderly.
      notice->sender.announce();
    }
    if (c.close_sender) notice->sender = platform::ExitNoticeSender();
    // In the last case nothing is written and the write end stays open, so there is neither data
    // nor end of file and only the 200 ms limit can end the wait.
    EXPECT_EQ(receiver->read_exit(200ms), c.expected) << c.what;
  }
}

TEST(ExitNotice, AnnouncingToAWatcherThatHasGoneDoesNotEndTheProcess) {
  auto notice = platform::make_exit_notice_pipe();
  ASSERT_TRUE(notice.has_value());
  notice->read.reset();
  // With SIGPIPE at its default action, a raised one would end this test process here.
  struct sigaction defaults {};
  struct sigaction before {};
  defaults.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &defaults, &before), 0);
  notice->sender.announce();
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // A SIGPIPE blocked during the write would not kill the process but would stay pending, so
  // survival alone does not prove that none is left behind.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  ::sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
