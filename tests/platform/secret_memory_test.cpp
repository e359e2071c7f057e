#include "platform/secret_memory.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/fork_probe.h"

namespace platform {
namespace {

using test::require_in_child;

// The kernel's flags of the mapping that holds `address`, from /proc/self/smaps ("lo" locked, "dd" left
// out of core dumps, "dc" not copied into forked children).
std::vector<std::string> mapping_flags(const void* address) {
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long start = 0, end = 0;
    char dash = 0;
    std::istringstream header(line);
    if (header >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= where && where < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      std::istringstream words(line.substr(8));
      std::vector<std::string> flags;
      for (std::string flag; words >> flag;) flags.push_back(flag);
      return flags;
    }
  }
  return {};
}

bool has_flag(const std::vector<std::string>& flags, const char* flag) {
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

// In a child: seven allocated pages and the shared one fill the table, the ninth is refused, and the wipe
// runs with every slot taken.
[[noreturn]] void fill_every_slot_then_wipe(const test::SharedPage& last) {
  std::vector<SecretPage> pages;
  for (std::size_t i = 0; i + 1 < kSecretPageSlots; ++i) {
    auto page = alloc_locked_secret_page();
    require_in_child(page.has_value(), "a free slot was refused");
    require_in_child(reinterpret_cast<std::uintptr_t>(page->data()) % kSecretPageSize == 0, "not a page");
    require_in_child(std::all_of(page->begin(), page->end(), [](std::uint8_t b) { return b == 0; }),
                     "a fresh page holds data");
    const auto flags = mapping_flags(page->data());
    require_in_child(has_flag(flags, "lo"), "the page is not locked");
    require_in_child(has_flag(flags, "dd"), "the page would be in a core dump");
    require_in_child(has_flag(flags, "dc"), "the page would be copied into a forked child");
    std::memset(page->data(), 0xC3, page->size());
    pages.push_back(*page);
  }
  require_in_child(register_secret_page_for_testing(last.data(), last.kSize), "the eighth slot was refused");

  auto ninth = alloc_locked_secret_page();
  require_in_child(!ninth.has_value(), "a ninth page was handed out");
  require_in_child(ninth.error() == "no free secret page slot", "the ninth failed for another reason");
  for (std::size_t i = 0; i < kSecretPageSlots; ++i) {
    const void* expected = i < pages.size() ? static_cast<const void*>(pages[i].data()) : last.data();
    require_in_child(SECRET_PAGES[i].address.load() == reinterpret_cast<std::uintptr_t>(expected),
                     "a slot lost its page");
    require_in_child(SECRET_PAGES[i].length.load() == kSecretPageSize, "a slot lost its length");
  }
  wipe_and_terminate();
}

TEST(SecretPages, EightSlotsThenTheNinthIsRefusedAndTheWipeReachesThemAll) {
  GTEST_FLAG_SET(death_test_style, "fast");
  test::SharedPage last;
  last.fill(0x5C);
  EXPECT_EXIT(fill_every_slot_then_wipe(last), testing::ExitedWithCode(kWipeExitCode & 0xFF), "^$");
  EXPECT_EQ(last.count_nonzero(), 0u);
}

// Takes CAP_IPC_LOCK out of the effective set, so the memory-lock limit applies even to root.
void drop_ipc_lock_capability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  require_in_child(::syscall(SYS_capget, &header, data) == 0, "capget failed");
  data[CAP_TO_INDEX(CAP_IPC_LOCK)].effective &= ~CAP_TO_MASK(CAP_IPC_LOCK);
  require_in_child(::syscall(SYS_capset, &header, data) == 0, "capset failed");
}

// In a child: with no memory-lock allowance, the allocation fails and leaves the table empty.
[[noreturn]] void allocate_without_lock_allowance() {
  drop_ipc_lock_capability();
  const struct rlimit nothing_locked { 0, 0 };
  require_in_child(::setrlimit(RLIMIT_MEMLOCK, &nothing_locked) == 0, "setrlimit failed");
  auto page = alloc_locked_secret_page();
  require_in_child(!page.has_value(), "an unlocked page was handed out");
  require_in_child(page.error().starts_with("mlock failed"), "the failure does not name the lock");
  for (const auto& slot : SECRET_PAGES) {
    require_in_child(slot.length.load() == 0 && slot.address.load() == 0, "a slot was claimed");
  }
  std::_Exit(0);
}

TEST(SecretPages, APageThatCannotBeLockedIsNeitherHandedOutNorRegistered) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(allocate_without_lock_allowance(), testing::ExitedWithCode(0), "^$");
}

TEST(FillRandom, FillsTheWholeBufferWithFreshBytes) {
  for (std::size_t size : {std::size_t{0}, std::size_t{33}, std::size_t{(1 << 20) + 7}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> first(size), second(size);
    fill_random(first);
    fill_random(second);
    if (size == 0) continue;
    // The last bytes too: a fill that stops short leaves zeros at the end.
    const std::size_t tail = std::min<std::size_t>(size, 32);
    EXPECT_FALSE(std::all_of(first.end() - static_cast<std::ptrdiff_t>(tail), first.end(),
                             [](std::uint8_t b) { return b == 0; }));
    EXPECT_NE(first, second);
  }
}

constexpr std::uint8_t kStackPattern = 0xE7;
constexpr std::size_t kPatternBytes = 200 * 1024;

// Leaves the pattern in the stack below the caller, as a key step's temporaries would.
[[gnu::noinline, gnu::no_sanitize_address]] void leave_pattern_below() {
  volatile std::uint8_t area[kPatternBytes];
  for (auto& byte : area) byte = kStackPattern;
}

// Counts pattern bytes in the stack below this frame, which is small so that it covers little of it.
[[gnu::noinline, gnu::no_sanitize_address]] std::size_t pattern_bytes_below() {
  volatile std::uint8_t here = 0;
  const std::uintptr_t top = reinterpret_cast<std::uintptr_t>(&here) - 4096;
  std::size_t found = 0;
  for (std::uintptr_t at = top - (kPatternBytes - 8192); at < top; ++at) {
    found += *reinterpret_cast<const volatile std::uint8_t*>(at) == kStackPattern;
  }
  return found;
}

TEST(Scrub, LeavesNoTemporaryBelowTheCaller) {
  // The probe must see the pattern before the scrub for its zero afterwards to mean anything.
  leave_pattern_below();
  EXPECT_GT(pattern_bytes_below(), kPatternBytes / 2);
  leave_pattern_below();
  scrub_stack_and_registers();
  EXPECT_EQ(pattern_bytes_below(), 0u);
}

// Loads a pattern into vector registers that plain code leaves alone, scrubs, and reads them back.
[[gnu::noinline]] bool vector_registers_cleared() {
  alignas(64) std::uint8_t pattern[64];
  std::memset(pattern, 0x5A, sizeof pattern);
  alignas(64) std::uint8_t after[3][64] = {};
  if (__builtin_cpu_supports("avx512f")) {
    asm volatile("vmovdqu64 %0, %%zmm8\n\tvmovdqu64 %0, %%zmm15\n\tvmovdqu64 %0, %%zmm31" ::"m"(pattern)
                 : "xmm8", "xmm15");
    scrub_stack_and_registers();
    asm volatile("vmovdqu64 %%zmm8, %0\n\tvmovdqu64 %%zmm15, %1\n\tvmovdqu64 %%zmm31, %2"
                 : "=m"(after[0]), "=m"(after[1]), "=m"(after[2]));
  } else if (__builtin_cpu_supports("avx")) {
    asm volatile("vmovdqu %0, %%ymm8\n\tvmovdqu %0, %%ymm15" ::"m"(pattern) : "xmm8", "xmm15");
    scrub_stack_and_registers();
    asm volatile("vmovdqu %%ymm8, %0\n\tvmovdqu %%ymm15, %1" : "=m"(after[0]), "=m"(after[1]));
  } else {
    asm volatile("movdqu %0, %%xmm8\n\tmovdqu %0, %%xmm15" ::"m"(pattern) : "xmm8", "xmm15");
    scrub_stack_and_registers();
    asm volatile("movdqu %%xmm8, %0\n\tmovdqu %%xmm15, %1" : "=m"(after[0]), "=m"(after[1]));
  }
  return std::all_of(&after[0][0], &after[0][0] + sizeof after, [](std::uint8_t b) { return b == 0; });
}

TEST(Scrub, ClearsTheVectorRegisters) {
  EXPECT_TRUE(vector_registers_cleared());
}

}  // namespace
}  // namespace platform
