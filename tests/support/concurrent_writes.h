// Writers in several threads of the test process and in a second process replace one file at once while
// a reader reads it all the time, for tests that prove the file is never torn.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct ConcurrentWrites {
  int failed_writes = 0;         // in the threads
  bool other_process_ok = true;  // every write of the second process succeeded
  std::vector<std::string> bad_reads;
};

// Calls `write(writer, i)` for i < `writes` on `threads` threads (writers 0 to threads - 1) and in one
// forked process (writer `threads`), all at once; meanwhile `read()` runs again and again on another
// thread until the writers are done, and each text it answers is kept as a bad read. `write` answers
// whether the write succeeded.
ConcurrentWrites write_concurrently(int threads, int writes, const std::function<bool(int, int)>& write,
                                    const std::function<std::optional<std::string>()>& read);

}  // namespace test
