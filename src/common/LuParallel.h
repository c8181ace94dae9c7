// The row-parallel helper: the one way the library splits rows into bands.
#pragma once

#include <cstdint>
#include <functional>

namespace lumora {

// Number of threads for an operation over Pixels pixels: one below 65536 pixels; otherwise
// min(MaxThreads or 8, processor count), and without a configured maximum at most
// pixels div 16384 (at least one).
int LuParallelThreadCount(int64_t pixels);

// Runs Body(firstRow, endRow) over rows [0, Rows) in bands whose sizes differ by one row at
// most and returns when all bands are done. Runs on the caller's thread alone when
// Stable is false (some bitmap involved has no stable row addresses) or one thread suffices.
// An exception thrown by a band is rethrown here after every band has finished.
void LuParallelRows(int rows, int64_t pixels, bool stable, const std::function<void(int firstRow, int endRow)>& body);

}  // namespace lumora
