// Tools for tests whose subject ends the process: the statement runs in a forked child (a "fast" death
// test) and the parent looks at what the child left behind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace test {

// A page mapped shared before the fork: the child registers it as a secret page and dies, and the parent
// reads it afterwards to see whether the wipe ran.
class SharedPage {
 public:
  static constexpr std::size_t kSize = 4096;

  SharedPage();
  SharedPage(const SharedPage&) = delete;
  SharedPage& operator=(const SharedPage&) = delete;
  ~SharedPage();

  std::uint8_t* data() const { return bytes_; }
  void fill(std::uint8_t value);
  std::size_t count_nonzero() const;

 private:
  std::uint8_t* bytes_;
};

// In the child: when `ok` is false, writes `what` to stderr (the parent's death test shows it) and exits 1.
void require_in_child(bool ok, const char* what);

// A mapped page that every access faults on.
void* inaccessible_page();

}  // namespace test
