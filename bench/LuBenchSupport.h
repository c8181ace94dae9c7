// What the benchmark programs share: the throughput counter and the memory-bandwidth bound
// (one memcpy of the bytes a per-pixel pass touches) printed beside each measurement.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "common/LuGlobalSettings.h"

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

// The row-parallel helper's thread limit for the lifetime of the object: N threads for N > 0,
// every processor for N < 0, the library's default for 0.
class TBenchThreads {
public:
  explicit TBenchThreads(int n) : fSaved(LuGlobalSettings().MaxThreads)
  {
    if (n > 0) LuGlobalSettings().MaxThreads = n;
    if (n < 0) LuGlobalSettings().MaxThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }
  ~TBenchThreads() { LuGlobalSettings().MaxThreads = fSaved; }
  TBenchThreads(const TBenchThreads&) = delete;
  TBenchThreads& operator=(const TBenchThreads&) = delete;

private:
  int fSaved;
};

inline const char* ThreadsLabel(int n)
{
  return n > 0 ? (n == 1 ? "1 thread" : "fixed threads") : n < 0 ? "all threads" : "default threads";
}

}  // namespace lumora::bench
