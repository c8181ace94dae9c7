// What the benchmark programs share: the throughput counter and the memory-bandwidth bound
// (one memcpy of the bytes a per-pixel pass touches) printed beside each measurement.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace lumora::bench {

// Reports the megapixels of work done per iteration as a rate.
inline void SetMegapixelRate(benchmark::State& state, double megapixels)
{
  state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

// Copies Bytes once per iteration and reports the same megapixel rate as the pass it bounds.
inline void RunMemcpyBound(benchmark::State& state, size_t bytes, double megapixels)
{
  std::vector<uint8_t> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetMegapixelRate(state, megapixels);
}

}  // namespace lumora::bench
