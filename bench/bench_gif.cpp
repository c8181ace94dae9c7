// Decoding GIF data from memory: one 4000 x 3000 frame of 256 colours (runs and noise, so that
// the dictionary fills and clears over and over) into 24-bit colour and into palette indices,
// and composing frame 29 of a 30-frame 1920 x 1080 animation whose frames each repaint a
// 480 x 270 patch. Throughput is in megapixels per second of the result, beside a memcpy of
// the decoded 24-bit image's bytes.
#include <benchmark/benchmark.h>

#include "LuBenchSupport.h"

#include <cstring>
#include <vector>

#include "io/gif/LuGifReader.h"

using namespace lumora;

namespace {

constexpr int kW = 4000, kH = 3000;
constexpr int kScreenW = 1920, kScreenH = 1080, kPatchW = 480, kPatchH = 270, kFrames = 30;

void Put16(std::vector<uint8_t>& v, int x)
{
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}

// 8-bit LZW as GIF writers produce it (clear code when the dictionary is full), in sub-blocks.
void PutImageData(std::vector<uint8_t>& out, const std::vector<uint8_t>& indices)
{
  constexpr int kClear = 256, kEnd = 257;
  std::vector<int> dict(4096 * 256, -1);
  std::vector<int> used;
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0, size = 9, next = 258;
  auto put = [&](int code) {
    acc |= uint32_t(code) << bits;
    for (bits += size; bits >= 8; bits -= 8, acc >>= 8) bytes.push_back(uint8_t(acc));
  };
  put(kClear);
  int prefix = indices[0];
  for (size_t i = 1; i < indices.size(); ++i) {
    const int c = indices[i];
    const int slot = prefix * 256 + c;
    if (dict[size_t(slot)] >= 0) {
      prefix = dict[size_t(slot)];
      continue;
    }
    put(prefix);
    dict[size_t(slot)] = next;
    used.push_back(slot);
    if (++next > (1 << size) && size < 12) ++size;
    if (next == 4096) {
      put(kClear);
      for (int s : used) dict[size_t(s)] = -1;
      used.clear();
      size = 9;
      next = 258;
    }
    prefix = c;
  }
  put(prefix);
  if (++next > (1 << size) && size < 12) ++size;
  put(kEnd);
  if (bits > 0) bytes.push_back(uint8_t(acc));
  out.push_back(8);
  for (size_t i = 0; i < bytes.size(); i += 255) {
    const size_t n = std::min<size_t>(255, bytes.size() - i);
    out.push_back(uint8_t(n));
    out.insert(out.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
  }
  out.push_back(0);
}

std::vector<uint8_t> Header(int w, int h)
{
  std::vector<uint8_t> f{'G', 'I', 'F', '8', '9', 'a'};
  Put16(f, w);
  Put16(f, h);
  f.insert(f.end(), {0xF7, 0, 0});
  for (int i = 0; i < 256; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(i * 7), uint8_t(255 - i)});
  return f;
}

void PutFrame(std::vector<uint8_t>& f, int left, int top, int w, int h, uint32_t seed, int disposal)
{
  f.insert(f.end(), {0x21, 0xF9, 4, uint8_t(disposal << 2), 0, 0, 0, 0});
  f.push_back(0x2C);
  Put16(f, left);
  Put16(f, top);
  Put16(f, w);
  Put16(f, h);
  f.push_back(0);
  std::vector<uint8_t> indices(size_t(w) * h);
  uint8_t run = 0;
  for (auto& v : indices) {
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 16) % 8 == 0) run = uint8_t(seed >> 24);
    v = run;
  }
  PutImageData(f, indices);
}

std::vector<uint8_t> LargeFrame()
{
  auto f = Header(kW, kH);
  PutFrame(f, 0, 0, kW, kH, 1, 1);
  f.push_back(0x3B);
  return f;
}

std::vector<uint8_t> Animation()
{
  auto f = Header(kScreenW, kScreenH);
  PutFrame(f, 0, 0, kScreenW, kScreenH, 1, 1);
  for (int i = 1; i < kFrames; ++i)
    PutFrame(f, (i * 173) % (kScreenW - kPatchW), (i * 97) % (kScreenH - kPatchH), kPatchW, kPatchH, uint32_t(i),
             1 + i % 3);
  f.push_back(0x3B);
  return f;
}

void Load(benchmark::State& state, const std::vector<uint8_t>& file, bool native, int frame, double megapixels)
{
  TLuBitmap target;
  for (auto _ : state) {
    TLuMemoryStream stream(file.data(), int64_t(file.size()));
    TIOParams params;
    params.NativePixelFormat = native;
    params.SetImageIndex(frame);
    TProgressRec progress;
    if (ComposeGifFrames(stream, target, progress, params) <= 0) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(target.Scanline(0));
  }
  state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GifFrame24(benchmark::State& state)
{
  static const auto file = LargeFrame();
  Load(state, file, false, 0, double(kW) * kH / 1e6);
}

void BM_GifFrame8p(benchmark::State& state)
{
  static const auto file = LargeFrame();
  Load(state, file, true, 0, double(kW) * kH / 1e6);
}

void BM_GifCompose30(benchmark::State& state)
{
  static const auto file = Animation();
  Load(state, file, false, kFrames - 1, double(kScreenW) * kScreenH / 1e6);
}

// The bound: copying the bytes of the decoded 24-bit image once.
void BM_Memcpy24(benchmark::State& state) { bench::RunMemcpyBound(state, size_t(kW) * 3 * kH, double(kW) * kH / 1e6); }

}  // namespace

BENCHMARK(BM_GifFrame24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifFrame8p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifCompose30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy24)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
