/*
 * Provokes unrecoverable failures in forked children and checks that the fatal routes wipe a
 * registered page and end the process with the expected code. A child registers the page, installs
 * the routes and then fails, in that order; the parent judges the exit status, the stderr output
 * and the page, which both share. Two further tests cover putting replaced routes back and
 * switching core dumps off, also in children, so that the test process keeps its own handlers and
 * limits.
 */
#include "platform/fatal.h"

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <thread>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/runtime.h"
#include "base/signal_stack.h"
#include "platform/secret_memory.h"
#include "support/fork_probe.h"

namespace platform {
namespace {

using test::require_in_child;

// A parent sees just the low eight bits of an exit code: 3597 arrives as 13.
constexpr int kSeenExitCode = kWipeExitCode & 0xFF;

#if defined(BRIMLA_SANITIZE)
// The sanitizer reports a failed allocation before its death callback wipes.
constexpr const char* kAllocationStderr = "";
#else
// Matches empty output only, so a message printed on the way down fails the test.
constexpr const char* kAllocationStderr = "^$";
#endif

// Volatile targets, so that the compiler cannot drop the read or the allocation that is meant to
// fail.
volatile char sink;
char* volatile sink_pointer;
volatile bool stop_recursing = false;

// Uses up the stack a page at a time and writes to each frame, so the guard page is hit and not
// stepped over. Reading frame[0] after the call rules out a tail call, and the volatile flag,
// which stays false, keeps the recursion from looking endless to the compiler.
[[gnu::noinline]] int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (stop_recursing) return 0;
  return recurse(depth + 1) + frame[0];
}

// Makes every later getrandom call fail, the way a missing or broken generator would.
void deny_getrandom() {
  // Loads the system call number. On getrandom the jump falls through to the ENOSYS answer;
  // otherwise it skips one instruction and allows the call.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // The kernel demands this before an unprivileged process may install a filter, so it has to come
  // first.
  require_in_child(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, "PR_SET_NO_NEW_PRIVS failed");
  require_in_child(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0, "seccomp filter refused");
}

struct Failure {
  const char* name;
  // A plain function pointer, so the lambdas cannot capture anything.
  void (*fail)();
  const char* expected_stderr = "^$";
};

const std::initializer_list<Failure> kFailures = {
    {"invalid access in another thread",
     [] { std::thread([] { *static_cast<volatile int*>(test::inaccessible_page()) = 1; }).join(); }},
    {"bus error",
     [] {
       // Mapping an empty file succeeds, but no page backs it, so the read raises SIGBUS, not
       // SIGSEGV.
       const int empty = ::memfd_create("empty", 0);
       auto* beyond_end = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, empty, 0));
       require_in_child(beyond_end != MAP_FAILED, "mmap of an empty file failed");
       sink = beyond_end[0];
     }},
    {"trap instruction", [] { __builtin_trap(); }},
    {"abort", [] { std::abort(); }},
    {"terminate", [] { std::terminate(); }},
    {"exception escaping a thread", [] { std::thread([] { throw std::runtime_error("escaped"); }).join(); }},
    {"allocation that cannot be met",
     [] {
       // 2^60 bytes exceed any user address space. Volatile hides the size from the compiler,
       // which could otherwise judge the allocation itself.
       volatile std::size_t huge = std::size_t{1} << 60;
       // Without the route the allocation would throw, be caught here, and the child would live on.
       try {
         sink_pointer = new char[huge];
       } catch (...) {
       }
     },
     kAllocationStderr},
    {"stack overflow on the thread that installed the routes", [] { recurse(0); }},
    {"stack overflow in a thread with its own signal stack",
     [] {
       std::thread([] {
         // An alternate signal stack belongs to one thread. Without it the handler would have no
         // room to run after the overflow.
         require_in_child(base::install_thread_signal_stack(), "no signal stack");
         recurse(0);
       }).join();
     }},
    // The run time's threads are the program's own too: a task or a blocking job that overflows its stack
    // still ends through the wipe.
    {"stack overflow in a job on the blocking pool",
     [] {
       // The overflow happens on a pool thread, so this one waits; returning would let the child
       // go on before the failure strikes.
       asio::post(base::blocking_pool(), [] { recurse(0); });
       for (;;) ::pause();
     }},
    {"stack overflow in a task",
     [] {
       asio::post(base::task_pool(), [] { recurse(0); });
       for (;;) ::pause();
     }},
    {"random source failing",
     [] {
       // A filter cannot be removed again, but it ends with the child.
       deny_getrandom();
       std::uint8_t buffer[32];
       fill_random(buffer);
     }},
};

TEST(FatalRoutes, EveryUnrecoverableFailureWipesThePagesAndExitsWith3597) {
  // "fast" forks without exec, so the child registers the very page the parent looks at afterwards.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const Failure& failure : kFailures) {
    SCOPED_TRACE(failure.name);
    // A new page for each failure, filled with a nonzero byte, so that a count of zero proves this
    // child's wipe.
    test::SharedPage page;
    page.fill(0xA5);
    EXPECT_EXIT(
        {
          require_in_child(register_secret_page_for_testing(page.data(), page.kSize), "no slot for the page");
          install_fatal_routes();
          failure.fail();
        },
        testing::ExitedWithCode(kSeenExitCode), failure.expected_stderr);
    EXPECT_EQ(page.count_nonzero(), 0u);
  }
}

// Never meant to run; its address just has to differ from the installed handler.
void other_signal_handler(int) {}
void other_terminate_handler() {
  // Status 1 differs from kSeenExitCode, so this handler running would show.
  std::_Exit(1);
}

// One call counts once however many routes it restores: SIGSEGV and SIGBUS together give start +
// 1, then the terminate and new handlers one each, start + 3.
TEST(FatalRoutes, ReinstallPutsReplacedRoutesBackAndCountsOncePerCall) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        install_fatal_routes();
        const std::uint64_t start = crash_filter_replaced();
        require_in_child(!reinstall_fatal_routes(), "untouched routes reported as replaced");
        require_in_child(crash_filter_replaced() == start, "untouched routes counted");

        struct sigaction other {};
        other.sa_handler = other_signal_handler;
        ::sigaction(SIGSEGV, &other, nullptr);
        ::sigaction(SIGBUS, &other, nullptr);
        require_in_child(reinstall_fatal_routes(), "a replaced SIGSEGV handler went unnoticed");
        require_in_child(crash_filter_replaced() == start + 1, "two replaced handlers not counted once");
        require_in_child(!reinstall_fatal_routes(), "the handlers were not put back");

        std::set_terminate(other_terminate_handler);
        require_in_child(reinstall_fatal_routes(), "a replaced terminate handler went unnoticed");
        std::set_new_handler(nullptr);
        require_in_child(reinstall_fatal_routes(), "a removed new handler went unnoticed");
        require_in_child(crash_filter_replaced() == start + 3, "replacements miscounted");

        // The handler that was put back is the one that runs.
        *static_cast<volatile int*>(test::inaccessible_page()) = 1;
      },
      testing::ExitedWithCode(kSeenExitCode), "^$");
}

// The hard limit is checked too, because a soft limit of 0 alone could be raised again.
TEST(CoreDumps, TheProcessIsNotDumpableAndItsCoreLimitIsZero) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        require_in_child(disable_core_dumps(), "disable_core_dumps reported a failure");
        require_in_child(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0, "the process is still dumpable");
        struct rlimit core {};
        require_in_child(::getrlimit(RLIMIT_CORE, &core) == 0, "getrlimit failed");
        require_in_child(core.rlim_cur == 0 && core.rlim_max == 0, "the core size limit is not 0");
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace platform
