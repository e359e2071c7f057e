/*
 * Runs the same write callback from a forked child and a set of threads while one reader thread
 * polls, then joins them all and gathers the results.
 */
#include "support/concurrent_writes.h"

#include <atomic>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace test {

ConcurrentWrites write_concurrently(int threads, int writes, const std::function<bool(int, int)>& write,
                                    const std::function<std::optional<std::string>()>& read) {
  ConcurrentWrites outcome;
  // Forked before any thread of ours starts, so the child is a plain copy of this process.
  const pid_t child = ::fork();
  if (child == 0) {
    bool all = true;
    // Calling write before testing all keeps the child writing after a failure.
    for (int i = 0; i < writes; ++i) all = write(threads, i) && all;
    ::_exit(all ? 0 : 1);
  }
  std::atomic<bool> writing{true};
  std::atomic<int> failed{0};
  std::thread reader([&] {
    while (writing.load()) {
      // Only the reader thread touches bad_reads until it is joined, so no lock is needed.
      if (auto bad = read()) outcome.bad_reads.push_back(std::move(*bad));
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < threads; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < writes; ++i) {
        if (!write(w, i)) failed.fetch_add(1);
      }
    });
  }
  for (auto& writer : writers) writer.join();
  int status = 0;
  // A failed fork gives -1, which waitpid would take as any child; the test skips the wait and
  // other_process_ok becomes false.
  const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
  writing.store(false);
  reader.join();
  outcome.failed_writes = failed.load();
  outcome.other_process_ok = waited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return outcome;
}

}  // namespace test
