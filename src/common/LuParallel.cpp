#include "common/LuParallel.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <vector>

#include "common/LuGlobalSettings.h"

namespace lumora {

namespace {

constexpr int64_t kMinParallelPixels = 65536;  // smaller images take one thread
constexpr int kDefaultMaxThreads = 8;          // without a configured maximum
constexpr int64_t kPixelsPerThread = 16384;    // without a configured maximum, at least this many each

}  // namespace

int LuParallelThreadCount(int64_t pixels)
{
  if (pixels < kMinParallelPixels) return 1;
  const int configured = LuGlobalSettings().MaxThreads;
  const int cpus = std::max(1u, std::thread::hardware_concurrency());
  int64_t n = std::min<int64_t>(configured > 0 ? configured : kDefaultMaxThreads, cpus);
  if (configured <= 0) n = std::min<int64_t>(n, pixels / kPixelsPerThread);
  return static_cast<int>(std::max<int64_t>(1, n));
}

void LuParallelRows(int rows, int64_t pixels, bool stable, const std::function<void(int firstRow, int endRow)>& body)
{
  if (rows <= 0) return;
  int threads = stable ? LuParallelThreadCount(pixels) : 1;
  threads = std::min(threads, rows);
  if (threads <= 1) {
    body(0, rows);
    return;
  }
  // Band t is rows [rows * t / threads, rows * (t + 1) / threads): sizes differ by one at most.
  auto bandStart = [&](int t) { return static_cast<int>(int64_t(rows) * t / threads); };
  std::vector<std::exception_ptr> errors(threads);
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (int t = 1; t < threads; ++t) {
    const int first = bandStart(t), end = bandStart(t + 1);
    workers.emplace_back([&, t, first, end] {
      try {
        body(first, end);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
  }
  try {
    body(0, bandStart(1));
  } catch (...) {
    errors[0] = std::current_exception();
  }
  for (auto& w : workers) w.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace lumora
