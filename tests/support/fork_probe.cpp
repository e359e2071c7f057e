#include "support/fork_probe.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/mman.h>

namespace test {

SharedPage::SharedPage() {
  void* page = ::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::runtime_error("mmap of a shared page failed");
  bytes_ = static_cast<std::uint8_t*>(page);
}

SharedPage::~SharedPage() {
  ::munmap(bytes_, kSize);
}

void SharedPage::fill(std::uint8_t value) {
  std::memset(bytes_, value, kSize);
}

std::size_t SharedPage::count_nonzero() const {
  return static_cast<std::size_t>(
      std::count_if(bytes_, bytes_ + kSize, [](std::uint8_t b) { return b != 0; }));
}

void require_in_child(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::_Exit(1);
}

void* inaccessible_page() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) throw std::runtime_error("mmap of an inaccessible page failed");
  return page;
}

}  // namespace test
