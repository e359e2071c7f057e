#include "platform/secret_memory.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/fatal.h"

namespace platform {
namespace {

SecretPageSlot secret_page_slots[kSecretPageSlots];

// Enough to cover what the key steps of the same thread used below their caller.
constexpr std::size_t kStackScrubBytes = 256 * 1024;

std::string system_failure(const char* step, int error) {
  return fmt::format("{} failed: {}", step, std::error_code(error, std::system_category()).message());
}

// The length is claimed first and the address stored after it, so the wipe, which may run at any moment,
// sees a slot either free, claimed but empty (skipped), or complete.
bool claim_slot(const void* page, std::size_t length) noexcept {
  for (auto& slot : secret_page_slots) {
    std::uint64_t free_length = 0;
    if (slot.length.compare_exchange_strong(free_length, length, std::memory_order_acq_rel)) {
      slot.address.store(reinterpret_cast<std::uintptr_t>(page), std::memory_order_release);
      return true;
    }
  }
  return false;
}

[[noreturn]] void spin_forever() noexcept {
  for (;;) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

#if !defined(__x86_64__)
#error "the stack and vector register scrub is written for x86-64"
#endif

struct VectorFeatures {
  bool avx;
  bool avx512f;
};

VectorFeatures detect_vector_features() noexcept {
  __builtin_cpu_init();
  // The builtins also check that the system saves the wider registers, not only that the processor has them.
  return {__builtin_cpu_supports("avx") != 0, __builtin_cpu_supports("avx512f") != 0};
}

const VectorFeatures& vector_features() noexcept {
  static const VectorFeatures features = detect_vector_features();
  return features;
}

// Tells the compiler that the memory at `p` is read after the stores before it, so that none of them is
// a dead store it may drop: the stores stay whatever the optimiser sees of the area's later use.
inline void keep_stores(const void* p) noexcept {
  asm volatile("" : : "r"(p) : "memory");
}

// The second pass of the scrub: aligned vector stores of zero over the whole area, the widest the
// processor has, with the barrier after each kilobyte. The barrier also keeps the compiler from turning
// the loop into a call of memset: the stores are these instructions, and none of them may be dropped.
// Plain stores, not streaming ones: the area is the stack the caller goes on using.
constexpr std::size_t kBarrierEvery = 1024;

[[gnu::target("avx512f")]] void zero_with_avx512(std::uint8_t* area, std::size_t size) noexcept {
  const __m512i zero = _mm512_setzero_si512();
  for (std::size_t at = 0; at < size; at += kBarrierEvery) {
    for (std::size_t i = at; i < at + kBarrierEvery; i += 64) _mm512_store_si512(area + i, zero);
    keep_stores(area + at);
  }
}

[[gnu::target("avx")]] void zero_with_avx(std::uint8_t* area, std::size_t size) noexcept {
  const __m256i zero = _mm256_setzero_si256();
  for (std::size_t at = 0; at < size; at += kBarrierEvery) {
    for (std::size_t i = at; i < at + kBarrierEvery; i += 32)
      _mm256_store_si256(reinterpret_cast<__m256i*>(area + i), zero);
    keep_stores(area + at);
  }
}

void zero_with_sse2(std::uint8_t* area, std::size_t size) noexcept {
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t at = 0; at < size; at += kBarrierEvery) {
    for (std::size_t i = at; i < at + kBarrierEvery; i += 16)
      _mm_store_si128(reinterpret_cast<__m128i*>(area + i), zero);
    keep_stores(area + at);
  }
}

// A fresh frame below the caller's: its array lies over the stack that the caller's earlier calls used.
// Kept out of the address sanitizer, whose redzones and fake frames would move the array off that stack.
[[gnu::noinline, gnu::no_sanitize_address]] void scrub_stack_area() noexcept {
  alignas(64) std::uint8_t area[kStackScrubBytes];
  ::explicit_bzero(area, sizeof area);
  static_assert(sizeof area % kBarrierEvery == 0);
  const VectorFeatures& features = vector_features();
  if (features.avx512f) {
    zero_with_avx512(area, sizeof area);
  } else if (features.avx) {
    zero_with_avx(area, sizeof area);
  } else {
    zero_with_sse2(area, sizeof area);
  }
}

// Every vector register is caller-saved in the System V ABI, so nothing needs saving around the clear.
[[gnu::noinline]] void clear_vector_registers() noexcept {
  const VectorFeatures& features = vector_features();
  if (features.avx512f) {
    // vzeroall clears zmm0-15 whole; the upper sixteen need their own instructions.
    asm volatile(
        "vzeroall\n\t"
        "vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
        "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
        "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
        "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
        "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
        "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
        "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
        "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
              "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
  } else if (features.avx) {
    asm volatile("vzeroall" ::
                     : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                       "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"
        "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tpxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"
        "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
        "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15" ::
            : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
              "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "memory");
  }
}

}  // namespace

const SecretPageSlot (&SECRET_PAGES)[kSecretPageSlots] = secret_page_slots;

std::expected<SecretPage, std::string> alloc_locked_secret_page() {
  void* page = ::mmap(nullptr, kSecretPageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return std::unexpected(system_failure("mmap", errno));
  auto refuse = [page](std::string reason) {
    ::munmap(page, kSecretPageSize);
    return std::unexpected(std::move(reason));
  };
  // The system call itself: the address sanitizer turns the library's mlock into a no-op that reports
  // success.
  if (::syscall(SYS_mlock, page, kSecretPageSize) != 0) return refuse(system_failure("mlock", errno));
  if (::madvise(page, kSecretPageSize, MADV_DONTDUMP) != 0)
    return refuse(system_failure("MADV_DONTDUMP", errno));
  if (::madvise(page, kSecretPageSize, MADV_DONTFORK) != 0)
    return refuse(system_failure("MADV_DONTFORK", errno));
  if (!claim_slot(page, kSecretPageSize)) return refuse("no free secret page slot");
  return SecretPage(static_cast<std::uint8_t*>(page), kSecretPageSize);
}

void wipe_and_terminate() noexcept {
  wipe_and_exit(kWipeExitCode);
}

void wipe_and_exit(int exit_code) noexcept {
  for (auto& slot : secret_page_slots) {
    const std::uint64_t length = slot.length.load(std::memory_order_acquire);
    const std::uint64_t address = slot.address.load(std::memory_order_acquire);
    if (length == 0 || address == 0) continue;
    volatile std::uint8_t* bytes = reinterpret_cast<volatile std::uint8_t*>(address);
    for (std::uint64_t i = 0; i < length; ++i) bytes[i] = 0;
  }
  // The system call itself, not exit() or _exit(): no exit handlers, no library or sanitizer hooks, and
  // every thread ends with it.
  ::syscall(SYS_exit_group, exit_code);
  spin_forever();
}

void fill_random(std::span<std::uint8_t> buffer) noexcept {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = ::getrandom(buffer.data() + filled, buffer.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) unrecoverable_failure("the system RNG must answer");
    filled += static_cast<std::size_t>(got);
  }
}

void scrub_stack_and_registers() noexcept {
  scrub_stack_area();
  clear_vector_registers();
}

#if defined(BRIMLA_TESTING)
bool register_secret_page_for_testing(void* page, std::size_t length) noexcept {
  return page != nullptr && length != 0 && claim_slot(page, length);
}
#endif

}  // namespace platform
