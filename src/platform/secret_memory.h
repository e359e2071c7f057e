// Locked pages for key material, the wipe that ends the process, and the small tools every key step uses:
// the system random source and the scrub of stack and vector registers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace platform {

inline constexpr std::size_t kSecretPageSize = 4096;
inline constexpr std::size_t kSecretPageSlots = 8;
// Every abnormal end of the process exits with this code. Linux keeps the low 8 bits: a parent sees 13.
inline constexpr int kWipeExitCode = 3597;

// One registered page: its address and its length in bytes. A slot whose length is 0 is free; a slot whose
// length is set but whose address is still 0 is being claimed and holds nothing yet.
struct SecretPageSlot {
  std::atomic<std::uint64_t> address{0};
  std::atomic<std::uint64_t> length{0};
};
// The wipe reads the table from a signal handler, so the words must never hide a lock.
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

// The process-wide table of registered pages. Slots are claimed once and never given back: a page stays
// registered, locked and mapped for the life of the process. Read only; only the allocator claims slots.
extern const SecretPageSlot (&SECRET_PAGES)[kSecretPageSlots];

using SecretPage = std::span<std::uint8_t, kSecretPageSize>;

// A fresh page of zeros, locked into memory, left out of core dumps and of forked children, and registered
// in SECRET_PAGES. Fails (with the reason) when no slot is free or the system refuses a step; a page that
// could not be locked or registered is unmapped, never handed out.
std::expected<SecretPage, std::string> alloc_locked_secret_page();

// Zeros every registered page byte by byte, then ends the process with kWipeExitCode. Async-signal-safe:
// no allocation, no lock, no library state.
[[noreturn]] void wipe_and_terminate() noexcept;
// The same wipe, ending the process with `exit_code`: the quiet end of a helper role, which runs no exit
// handler and no destructor, so nothing but the caller's answer leaves the process.
[[noreturn]] void wipe_and_exit(int exit_code) noexcept;

// Fills the buffer from the kernel's random generator. A generator that does not answer is an unrecoverable
// failure: the process ends through the wipe, the caller never sees a partly filled buffer.
void fill_random(std::span<std::uint8_t> buffer) noexcept;

// Zeros 256 KiB of stack below the caller and clears every vector register, so that temporaries of a key
// step do not outlive it. Run right after each step that held key material.
void scrub_stack_and_registers() noexcept;

#if defined(BRIMLA_TESTING)
// Test builds only: registers a page the caller mapped (shared with a parent, say, so the parent can see the
// wipe after the process died). Answers false when no slot is free.
bool register_secret_page_for_testing(void* page, std::size_t length) noexcept;
#endif

}  // namespace platform
