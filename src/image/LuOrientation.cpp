#include "image/LuOrientation.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "common/LuParallel.h"
#include "image/LuBitmap.h"

namespace lumora {

namespace {

inline bool GetBit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
inline void SetBit(uint8_t* row, int x) { row[x >> 3] |= uint8_t(0x80 >> (x & 7)); }

// Reverses the order of Count pixels of Bpp bytes each, in place.
template <int Bpp>
void ReverseRow(uint8_t* row, int count)
{
  uint8_t* a = row;
  uint8_t* b = row + int64_t(count - 1) * Bpp;
  uint8_t tmp[Bpp];
  while (a < b) {
    std::memcpy(tmp, a, Bpp);
    std::memcpy(a, b, Bpp);
    std::memcpy(b, tmp, Bpp);
    a += Bpp;
    b -= Bpp;
  }
}

void ReverseRowBytes(uint8_t* row, int count, int bpp)
{
  switch (bpp) {
    case 1: std::reverse(row, row + count); break;
    case 2: ReverseRow<2>(row, count); break;
    case 3: ReverseRow<3>(row, count); break;
    case 4: ReverseRow<4>(row, count); break;
    case 6: ReverseRow<6>(row, count); break;
    default: {
      std::vector<uint8_t> tmp(static_cast<size_t>(bpp));
      for (int a = 0, b = count - 1; a < b; ++a, --b) {
        std::memcpy(tmp.data(), row + int64_t(a) * bpp, bpp);
        std::memcpy(row + int64_t(a) * bpp, row + int64_t(b) * bpp, bpp);
        std::memcpy(row + int64_t(b) * bpp, tmp.data(), bpp);
      }
    }
  }
}

void MirrorPixelsHorizontal(TLuBitmap& b)
{
  const int w = b.Width();
  const int bits = b.BitCount();
  if (bits == 1) {
    const size_t bytes = static_cast<size_t>((int64_t(w) + 7) / 8);
    LuParallelRows(b.Height(), int64_t(w) * b.Height(), b.HasStableRows(), [&](int first, int end) {
      std::vector<uint8_t> tmp(bytes);
      for (int y = first; y < end; ++y) {
        uint8_t* row = b.Scanline(y);
        std::fill(tmp.begin(), tmp.end(), 0);
        for (int x = 0; x < w; ++x)
          if (GetBit(row, w - 1 - x)) SetBit(tmp.data(), x);
        std::memcpy(row, tmp.data(), bytes);
      }
    });
    return;
  }
  const int bpp = bits / 8;
  LuParallelRows(b.Height(), int64_t(w) * b.Height(), b.HasStableRows(), [&](int first, int end) {
    for (int y = first; y < end; ++y) ReverseRowBytes(b.Scanline(y), w, bpp);
  });
}

// Fills Dst (already H x W in the source's format) with Src turned by a quarter; false when a
// destination row could not be mapped.
// Clockwise: dst(x, y) = src(y, H - 1 - x); anticlockwise: dst(x, y) = src(W - 1 - y, x).
bool RotatePixels(const TLuBitmap& src, TLuBitmap& dst, bool clockwise)
{
  const int sw = src.Width(), sh = src.Height();
  const int dw = dst.Width();  // == sh
  const int bits = src.BitCount();
  const int bpp = bits / 8;
  const bool stable = src.HasStableRows() && dst.HasStableRows();
  // Destination rows are filled a block at a time, so that source reads run along a row: 16 rows
  // keep a block in cache. Every block reads the whole source, so where a source row costs a
  // file read the block is as tall as 32 MiB of destination rows allows.
  constexpr int64_t kHeldBytes = int64_t(32) << 20;
  const int block = src.HasStableRows()
                        ? 16
                        : static_cast<int>(std::clamp<int64_t>(kHeldBytes / std::max<int64_t>(dst.RowLen(), 1), 16,
                                                               std::max(dst.Height(), 16)));
  const int blocks = (dst.Height() + block - 1) / block;

  // Destination rows y0..y0+n-1, column by column.
  auto fillBlock = [&](uint8_t* const* rows, int y0, int n) {
    for (int x = 0; x < dw; ++x) {
      if (clockwise) {
        // Destination rows y0..y0+n-1 at column x read source row sh-1-x, columns y0..y0+n-1.
        const uint8_t* s = src.Scanline(sh - 1 - x);
        if (bits == 1) {
          for (int i = 0; i < n; ++i)
            if (GetBit(s, y0 + i)) SetBit(rows[i], x);
        } else {
          const uint8_t* p = s + int64_t(y0) * bpp;
          for (int i = 0; i < n; ++i, p += bpp) std::memcpy(rows[i] + int64_t(x) * bpp, p, bpp);
        }
      } else {
        // Destination row y reads source row x, column sw-1-y.
        const uint8_t* s = src.Scanline(x);
        if (bits == 1) {
          for (int i = 0; i < n; ++i)
            if (GetBit(s, sw - 1 - (y0 + i))) SetBit(rows[i], x);
        } else {
          for (int i = 0; i < n; ++i)
            std::memcpy(rows[i] + int64_t(x) * bpp, s + int64_t(sw - 1 - (y0 + i)) * bpp, bpp);
        }
      }
    }
  };

  std::atomic<bool> ok{true};
  LuParallelRows(blocks, int64_t(sw) * sh, stable, [&](int firstBlock, int endBlock) {
    std::vector<uint8_t*> rows(static_cast<size_t>(block));
    for (int blk = firstBlock; blk < endBlock && ok; ++blk) {
      const int y0 = blk * block;
      const int n = std::min(block, dst.Height() - y0);
      // The block's rows are held together: acquired, so that they stay valid also in file
      // storage, where Scanline reuses one buffer for every row.
      int held = 0;
      while (held < n && (rows[held] = dst.AcquireScanline(y0 + held))) ++held;
      if (held == n)
        fillBlock(rows.data(), y0, n);
      else
        ok = false;
      for (int i = held - 1; i >= 0; --i) dst.ReleaseScanline(y0 + i);
    }
  });
  return ok;
}

// A turned copy of Src with its palette, profile and orientation; false when it cannot be allocated.
bool RotatedCopy(TLuBitmap& src, bool clockwise, TLuBitmap& out)
{
  out.SetRowAlignment(src.RowAlignment());
  out.SetOrientation(src.Orientation());
  if (!out.Allocate(src.Height(), src.Width(), src.PixelFormat())) return false;
  if (!RotatePixels(src, out, clockwise)) return false;
  src.CopyPaletteTo(&out);
  out.ColorProfile() = src.ColorProfile();
  out.SetFull(src.Full());
  return true;
}

// Runs Op on the image and on its alpha channel. An lu32RGB image whose alpha lives in its fourth
// bytes keeps it there: the bytes move with the pixels.
template <typename Op>
bool WithAlpha(TLuBitmap& bitmap, Op op)
{
  if (bitmap.IsEmpty()) return false;
  op(bitmap);
  if (TLuBitmap* alpha = bitmap.ExistingAlphaChannel(); alpha && !alpha->IsEmpty()) {
    const bool full = alpha->Full();
    op(*alpha);
    alpha->SetFull(full);
  }
  bitmap.NotifyChanged();
  return true;
}

}  // namespace

bool LuMirrorHorizontal(TLuBitmap& bitmap)
{
  return WithAlpha(bitmap, [](TLuBitmap& b) { MirrorPixelsHorizontal(b); });
}

bool LuMirrorVertical(TLuBitmap& bitmap)
{
  return WithAlpha(bitmap, [](TLuBitmap& b) { b.FlipVertical(); });
}

bool LuRotate180(TLuBitmap& bitmap)
{
  return WithAlpha(bitmap, [](TLuBitmap& b) {
    b.FlipVertical();
    MirrorPixelsHorizontal(b);
  });
}

bool LuRotate90(TLuBitmap& bitmap, bool clockwise)
{
  if (bitmap.IsEmpty()) return false;
  // Taking the turned raster resets the alpha mode. An lu32RGB image that keeps alpha in its
  // pixel bytes first copies it into the separate channel, so that restoring the mode afterwards
  // copies turned and consistent values back.
  const bool nativeAlpha = bitmap.AlphaMode() == luAlphaNative;
  if (nativeAlpha) bitmap.SetAlphaMode(luAlphaSeparate);

  // Both turned rasters exist before either is swapped in, so a failure changes nothing.
  TLuBitmap turned;
  TLuBitmap* alpha = bitmap.ExistingAlphaChannel();
  TLuBitmap turnedAlpha;
  bool ok = RotatedCopy(bitmap, clockwise, turned);
  if (ok && alpha && !alpha->IsEmpty()) ok = RotatedCopy(*alpha, clockwise, turnedAlpha);
  if (ok) {
    bitmap.AssignImage(&turned, true);
    if (!turnedAlpha.IsEmpty()) {
      const bool full = alpha->Full();
      alpha->AssignImage(&turnedAlpha, true);
      alpha->SetFull(full);
    }
  }
  if (nativeAlpha) bitmap.SetAlphaMode(luAlphaNative);
  return ok;
}

bool LuApplyOrientation(TLuBitmap& bitmap, int orientation)
{
  switch (orientation) {
    case 2: return LuMirrorHorizontal(bitmap);
    case 3: return LuRotate180(bitmap);
    case 4: return LuMirrorVertical(bitmap);
    case 5: return LuRotate90(bitmap, true) && LuMirrorHorizontal(bitmap);
    case 6: return LuRotate90(bitmap, true);
    case 7: return LuRotate90(bitmap, false) && LuMirrorHorizontal(bitmap);
    case 8: return LuRotate90(bitmap, false);
    default: return true;
  }
}

}  // namespace lumora
