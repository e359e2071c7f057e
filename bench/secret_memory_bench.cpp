#include <array>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "platform/secret_memory.h"

namespace {

// Runs after every key step, a few times per vault action.
void BM_ScrubStackAndRegisters(benchmark::State& state) {
  for (auto _ : state) platform::scrub_stack_and_registers();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 256 * 1024);
}
BENCHMARK(BM_ScrubStackAndRegisters);

// A key or nonce sized request, the common case.
void BM_FillRandom32(benchmark::State& state) {
  std::array<std::uint8_t, 32> buffer{};
  for (auto _ : state) {
    platform::fill_random(buffer);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_FillRandom32);

}  // namespace
