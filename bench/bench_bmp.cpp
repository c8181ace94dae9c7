// Decoding 6000 x 4000 BMP files from memory: 24-bit rows, and 8-bit run-length data (runs and
// literals of mixed lengths) expanded to 24-bit colour; and the 24-bit file loaded from disk
// through the component's load frame (the file in the page cache). Throughput is in megapixels
// per second, beside a memcpy of the decoded image's bytes (the file's bytes for the load).
#include <benchmark/benchmark.h>

#include "LuBenchSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/bmp/LuBmpReader.h"
#include "io/LumoraIO.h"

using namespace lumora;

namespace {

constexpr int kW = 6000, kH = 4000;

void Put16(std::vector<uint8_t>& v, uint32_t x)
{
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x)
{
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

std::vector<uint8_t> Bmp(int bits, uint32_t compression, const std::vector<uint8_t>& pixels)
{
  const uint32_t paletteBytes = bits == 8 ? 1024 : 0;
  const uint32_t offset = 14 + 40 + paletteBytes;
  std::vector<uint8_t> f{'B', 'M'};
  Put32(f, offset + uint32_t(pixels.size()));
  Put32(f, 0);
  Put32(f, offset);
  Put32(f, 40);
  Put32(f, kW);
  Put32(f, kH);
  Put16(f, 1);
  Put16(f, uint32_t(bits));
  Put32(f, compression);
  Put32(f, uint32_t(pixels.size()));
  Put32(f, 3780);
  Put32(f, 3780);
  Put32(f, 0);
  Put32(f, 0);
  for (uint32_t i = 0; i < paletteBytes / 4; ++i) Put32(f, i * 0x010203u);
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

std::vector<uint8_t> Rgb24File()
{
  const size_t rowSize = (size_t(kW) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> pixels(rowSize * kH);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 31 + (i >> 12));
  return Bmp(24, 0, pixels);
}

std::vector<uint8_t> Rle8File()
{
  std::vector<uint8_t> data;
  auto pair = [&](int a, int b) {
    data.push_back(uint8_t(a));
    data.push_back(uint8_t(b));
  };
  uint32_t seed = 1;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int y = 0; y < kH; ++y) {
    int x = 0;
    while (x < kW) {
      const int left = kW - x;
      if (next() % 4 == 0) {  // literal of 3..40 indices
        const int n = std::min(left, 3 + int(next() % 38));
        if (n < 3) {
          pair(n, int(next()));
        } else {
          pair(0, n);
          for (int i = 0; i < n; ++i) data.push_back(uint8_t(next()));
          if (n & 1) data.push_back(0);
        }
        x += n;
      } else {  // run of 1..60 pixels
        const int n = std::min(left, 1 + int(next() % 60));
        pair(n, int(next()));
        x += n;
      }
    }
    pair(0, 0);
  }
  pair(0, 1);
  return Bmp(8, 1, data);
}

void Decode(benchmark::State& state, const std::vector<uint8_t>& file)
{
  TLuBitmap target;
  for (auto _ : state) {
    TLuMemoryStream stream(file.data(), int64_t(file.size()));
    TIOParams params;
    TProgressRec progress;
    DecodeBmp(stream, target, progress, params);
    if (progress.Aborted()) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(target.Scanline(0));
  }
  state.counters["MP/s"] = benchmark::Counter(double(kW) * kH / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Bmp24(benchmark::State& state)
{
  static const auto file = Rgb24File();
  Decode(state, file);
}

void BM_BmpRle8(benchmark::State& state)
{
  static const auto file = Rle8File();
  Decode(state, file);
}

// The 24-bit file written once to the temporary folder, removed at exit.
const std::string& Rgb24Path()
{
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/bench_bmp_" + std::to_string(getpid()) + ".bmp";
    const auto file = Rgb24File();
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (f) {
      std::fwrite(file.data(), 1, file.size(), f);
      std::fclose(f);
    }
    std::atexit([] { std::remove(Rgb24Path().c_str()); });
    return p;
  }();
  return path;
}

// A load as the window and the tool make it: file name to pixels.
void BM_Bmp24FromFile(benchmark::State& state)
{
  const std::string& path = Rgb24Path();
  TLuBitmap target;
  for (auto _ : state) {
    TLumoraIO io(&target);
    if (!io.LoadFileOfType(path, luftBMP)) state.SkipWithError("loading failed");
    benchmark::DoNotOptimize(target.Scanline(0));
  }
  bench::SetMegapixelRate(state, double(kW) * kH / 1e6);
}

// Its bound: copying the file's bytes once.
void BM_MemcpyFile24(benchmark::State& state)
{
  static const size_t bytes = Rgb24File().size();
  bench::RunMemcpyBound(state, bytes, double(kW) * kH / 1e6);
}

// The bound: copying the bytes of the decoded 24-bit image once.
void BM_Memcpy24(benchmark::State& state) { bench::RunMemcpyBound(state, size_t(kW) * 3 * kH, double(kW) * kH / 1e6); }

}  // namespace

BENCHMARK(BM_Bmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpRle8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp24FromFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFile24)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
