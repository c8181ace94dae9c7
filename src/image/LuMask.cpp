/*
 * Keeps a selection mask of 1 or 8 bits per pixel beside a bounding box with inclusive ends and a
 * flag saying that everything is selected. The raster is created on the first access that needs
 * it, and until then the mask reads as unselected. Drawing works from spans up to polygons and
 * lets the box and flag follow cheaply: the box may be larger than the selection and the flag may
 * be false on a full mask, until SyncBoundingBox and CheckFull derive them from the pixels.
 * Translate, Resample and CopyThroughMask work only inside the box, so it must enclose every
 * selected pixel before they run. Rows lie bottom row first in memory, which the code that
 * computes row addresses by hand has to repeat.
 */
#include "image/LuMask.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/LuMessages.h"
#include "common/LuParallel.h"
#include "image/LuBitmap.h"

namespace lumora {

namespace {

// Rows are padded to a multiple of four bytes: 33 pixels of 1 bit give (33 + 31) >> 5 = 2 words,
// so 8 bytes. The product is formed in 64 bits so that a wide 8-bit mask cannot overflow it.
constexpr int64_t MaskRowLen(int64_t width, int bits) { return ((width * bits + 31) >> 5) * 4; }

// The leftmost pixel of a byte is its highest bit, so pixel 10 is bit 5 of byte 1. The scans and
// span masks below depend on this order.
inline bool Bit(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

inline void SetBit(uint8_t* row, int64_t x, bool on)
{
  const uint8_t m = static_cast<uint8_t>(0x80u >> (x & 7));
  if (on)
    row[x >> 3] |= m;
  else
    row[x >> 3] &= static_cast<uint8_t>(~m);
}

// The copy allows any alignment of P. The result is only compared with zero, so the byte order of
// the machine does not matter.
inline uint64_t Load64(const uint8_t* p)
{
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// ---- Row scans. They look only at pixels From..To, so padding never counts, and skip empty
// stretches a word at a time.

int64_t FirstSet1(const uint8_t* row, int64_t from, int64_t to)
{
  // Single pixels are tested up to a byte boundary, then empty words and bytes are skipped. The
  // highest bit is the leftmost pixel, so leading zeros count the pixels before the hit: byte 0x10
  // at X = 16 gives 16 + 3 = 19. The last loop tests the final partial byte by pixel, which keeps
  // padding bits out.
  int64_t x = from;
  for (; x <= to && (x & 7); ++x)
    if (Bit(row, x)) return x;
  while (x + 63 <= to && Load64(row + (x >> 3)) == 0) x += 64;
  for (; x + 7 <= to; x += 8)
    if (const uint8_t b = row[x >> 3]) return x + std::countl_zero(b);
  for (; x <= to; ++x)
    if (Bit(row, x)) return x;
  return -1;
}

int64_t LastSet1(const uint8_t* row, int64_t from, int64_t to)
{
  // Mirror of FirstSet1: X is aligned when it is the last pixel of a byte, and trailing zeros
  // count the pixels to the right of the hit. With X = 23 and byte 0x10 the result is 23 - 4 = 19.
  int64_t x = to;
  for (; x >= from && (x & 7) != 7; --x)
    if (Bit(row, x)) return x;
  while (x - 63 >= from && Load64(row + ((x - 63) >> 3)) == 0) x -= 64;
  for (; x - 7 >= from; x -= 8)
    if (const uint8_t b = row[(x - 7) >> 3]) return x - std::countr_zero(b);
  for (; x >= from; --x)
    if (Bit(row, x)) return x;
  return -1;
}

int64_t FirstSet8(const uint8_t* row, int64_t from, int64_t to)
{
  // The word loop stops in front of a word that holds a set pixel, or when fewer than eight pixels
  // remain; the byte loop then finds the exact position or runs out.
  int64_t x = from;
  while (x + 7 <= to && Load64(row + x) == 0) x += 8;
  for (; x <= to; ++x)
    if (row[x]) return x;
  return -1;
}

int64_t LastSet8(const uint8_t* row, int64_t from, int64_t to)
{
  int64_t x = to;
  while (x - 7 >= from && Load64(row + x - 7) == 0) x -= 8;
  for (; x >= from; --x)
    if (row[x]) return x;
  return -1;
}

inline int64_t FirstSet(int bits, const uint8_t* row, int64_t from, int64_t to)
{
  return bits == 1 ? FirstSet1(row, from, to) : FirstSet8(row, from, to);
}

inline int64_t LastSet(int bits, const uint8_t* row, int64_t from, int64_t to)
{
  return bits == 1 ? LastSet1(row, from, to) : LastSet8(row, from, to);
}

// Copies Count bits (most significant bit first) from Src at bit SrcX to Dst at bit DstX,
// a destination byte at a time where possible.
void CopyBits(const uint8_t* src, int64_t srcX, uint8_t* dst, int64_t dstX, int64_t count)
{
  // Single bits are copied until DstX reaches a byte boundary and again for the last few, so
  // neighbouring destination bits survive. From SrcX 3 to DstX 6 with 12 bits, two single bits
  // come first, then one byte put together from source bits 5 to 12, then two single bits. The two
  // buffers must not overlap.
  while (count > 0) {
    if ((dstX & 7) == 0 && count >= 8) {
      const int64_t sb = srcX >> 3;
      const int sh = static_cast<int>(srcX & 7);
      // The second source byte is read only when its bits are part of the copy.
      const uint8_t v = sh == 0 ? src[sb] : static_cast<uint8_t>((src[sb] << sh) | (src[sb + 1] >> (8 - sh)));
      dst[dstX >> 3] = v;
      srcX += 8;
      dstX += 8;
      count -= 8;
    } else {
      SetBit(dst, dstX, Bit(src, srcX));
      ++srcX;
      ++dstX;
      --count;
    }
  }
}

// Zeroes the bits of a 1-bit row from pixel From up to the end of its last byte.
void ClearBitsFrom(uint8_t* row, int64_t from, int64_t rowLen)
{
  // The partial byte keeps its pixels left of From: for From = 11 the mask is the low byte of
  // 0xFF00 >> 3, which is 0xE0 and keeps pixels 8 to 10. From then moves on to 16, where whole
  // bytes can be zeroed.
  if (from & 7) {
    row[from >> 3] &= static_cast<uint8_t>(0xFF00u >> (from & 7));
    from = (from | 7) + 1;
  }
  if ((from >> 3) < rowLen) std::memset(row + (from >> 3), 0, static_cast<size_t>(rowLen - (from >> 3)));
}

// ---- Polygon fill

struct TEdge {
  // An edge covers rows yTop to yBottom - 1. Two edges that meet at a vertex in the middle of a
  // side therefore never both count on its row. dx is negative for an edge that runs to the left
  // going down.
  int64_t xTop, yTop, yBottom, dx, dy;  // dy > 0
};

struct TActiveEdge {
  int64_t x, err, step, rem, dx, dy, yBottom;
  // Exact x at K rows below the upper end: xTop + trunc(K*dx/dy); the remainder is kept in
  // Err, so stepping row by row gives the same x as this direct start.
  void Start(const TEdge& e, int64_t k)
  {
    // K and dx can each come close to 2^32, so their product may not fit in 64 bits. With dx = 7
    // and dy = 3, K = 2 gives x offset 4 and Err 2; one more Advance adds step 2 and rem 1, Err
    // reaches 3 and carries, and the offset is 7, the same as trunc(21 / 3).
    const __int128 t = static_cast<__int128>(k) * e.dx;
    x = e.xTop + static_cast<int64_t>(t / e.dy);
    err = static_cast<int64_t>(t % e.dy);
    step = e.dx / e.dy;
    rem = e.dx % e.dy;
    dx = e.dx;
    dy = e.dy;
    yBottom = e.yBottom;
  }
  // Bresenham-style step; Err and Rem share the sign of dx, so at most one correction.
  void Advance()
  {
    x += step;
    err += rem;
    if (err >= dy) {
      ++x;
      err -= dy;
    } else if (err <= -dy) {
      --x;
      err += dy;
    }
  }
};

bool ActiveLess(const TActiveEdge& a, const TActiveEdge& b)
{
  // Edges on the same column are ordered by slope, so the one heading further left comes first.
  // Cross-multiplying compares dx/dy without rounding and keeps its direction because dy is
  // positive.
  if (a.x != b.x) return a.x < b.x;
  return static_cast<__int128>(a.dx) * b.dy < static_cast<__int128>(b.dx) * a.dy;
}

// ---- CopyThroughMask

// One channel set of a pixel row: the bytes at Offset of every Stride-byte pixel.
struct TPlane {
  const TLuBitmap* bitmap = nullptr;  // none: a constant 255 (opaque alpha)
  int offset = 0;
  int stride = 0;
  int64_t width = INT64_MAX, height = INT64_MAX;
};

// Per-row work: 1-bit masks copy Channels bytes where set (or single bits for lu1g); 8-bit
// masks blend them by the weight table.
struct TKernel {
  bool bits = false;  // lu1g pixels
  int channels = 0;
};

const std::array<int32_t, 256>& WeightTable()
{
  // Mask value 0 maps to weight 0 and 255 to exactly LuWeightOne, as the multiplication comes
  // before the division. The table is built on the first call, and the language makes that safe
  // across threads.
  static const std::array<int32_t, 256> table = [] {
    std::array<int32_t, 256> w{};
    for (int m = 0; m < 256; ++m) w[m] = m * LuWeightOne / 255;
    return w;
  }();
  return table;
}

// Formats below eight bits give 0 here, so CopyThroughMask handles lu1g separately.
int BytesPerPixel(TLuPixelFormat f) { return LuPixelFormatBits[f] / 8; }

}  // namespace

// ============================================================================================
// Geometry and storage

void TLuMask::EnsureRaster() const
{
  // This runs from const methods too, so merely asking for a scanline can allocate the raster. New
  // pixels are zero, which matches how a mask without a raster reads.
  if (fData.empty() && fWidth > 0 && fHeight > 0) fData.assign(static_cast<size_t>(fRowLen * fHeight), 0);
}

// Returns the box cut to the mask, for example 5..12 becomes 5..9 at width 10. When the result is
// false, the outputs may be unset or crossed and must not be used.
bool TLuMask::ClampedBox(int64_t& x1, int64_t& y1, int64_t& x2, int64_t& y2) const
{
  if (IsEmpty() || fWidth < 1 || fHeight < 1) return false;
  x1 = std::max<int64_t>(X1, 0);
  y1 = std::max<int64_t>(Y1, 0);
  x2 = std::min<int64_t>(X2, fWidth - 1);
  y2 = std::min<int64_t>(Y2, fHeight - 1);
  return x1 <= x2 && y1 <= y2;
}

void TLuMask::GrowBox(int x, int y)
{
  X1 = std::min(X1, x);
  Y1 = std::min(Y1, y);
  X2 = std::max(X2, x);
  Y2 = std::max(Y2, y);
}

// A size or depth that is not supported leaves a mask of 0 by 0 with its box reset. A negative
// FillValue leaves the raster unallocated. With ResetBox false the old box is clamped into the new
// size, so 10..50 becomes 10..19 at width 20.
void TLuMask::Allocate(int width, int height, bool resetBox, int fillValue, int bitsPerPixel)
{
  fData.clear();
  fData.shrink_to_fit();
  fFull = false;
  if (resetBox) ResetBox();
  if (width <= 0 || height <= 0 || (bitsPerPixel != 1 && bitsPerPixel != 8)) {
    fWidth = fHeight = 0;
    fRowLen = 0;
    ResetBox();
    return;
  }
  fWidth = width;
  fHeight = height;
  fBitsPerPixel = bitsPerPixel;
  fRowLen = MaskRowLen(width, bitsPerPixel);
  if (!IsEmpty()) {
    X1 = LuClamp(X1, 0, width - 1);
    X2 = LuClamp(X2, 0, width - 1);
    Y1 = LuClamp(Y1, 0, height - 1);
    Y2 = LuClamp(Y2, 0, height - 1);
  }
  if (fillValue >= 0) Fill(fillValue);
}

// Copying a mask onto itself has to stop here, because Allocate would drop the data before it is
// read. A source without a raster yields a copy without one. The box and flag are set last since
// Allocate resets both.
void TLuMask::Assign(const TLuMask* source)
{
  if (!source || source == this) return;
  Allocate(source->fWidth, source->fHeight, true, -1, source->fBitsPerPixel);
  if (source->HasRaster() && fWidth > 0) fData = source->fData;
  X1 = source->X1;
  Y1 = source->Y1;
  X2 = source->X2;
  Y2 = source->Y2;
  fFull = source->fFull;
}

// Points outside the mask and masks without a raster read as 0. A 1-bit mask gives 0 or 1, an
// 8-bit mask the stored value.
int TLuMask::GetPixel(int x, int y) const
{
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || fData.empty()) return 0;
  const uint8_t* row = RowPtr(y);
  return fBitsPerPixel == 1 ? Bit(row, x) : row[x];
}

bool TLuMask::IsPointInside(int x, int y) const { return HasRaster() && GetPixel(x, y) != 0; }

void TLuMask::SetPixel(int x, int y, int value)
{
  // Setting a pixel can widen the box and drop the full flag, but it never shrinks the box or
  // raises the flag. Clearing the outermost pixel therefore leaves the box too large until
  // SyncBoundingBox runs.
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return;
  EnsureRaster();
  if (value != 0) GrowBox(x, y);
  uint8_t* row = RowPtr(y);
  if (fBitsPerPixel == 1) {
    if (value == 0) fFull = false;
    SetBit(row, x, value != 0);
  } else {
    if (value != 255) fFull = false;
    row[x] = static_cast<uint8_t>(value);
  }
}

uint8_t* TLuMask::Scanline(int row) { return const_cast<uint8_t*>(static_cast<const TLuMask*>(this)->Scanline(row)); }

// The row is checked before the raster is created. Pixels written through the returned pointer
// bypass the box and the full flag, so the writer has to call SyncBoundingBox and CheckFull
// afterwards.
const uint8_t* TLuMask::Scanline(int row) const
{
  if (row < 0 || row >= fHeight) LuRaiseError(luerrIndexOutOfBounds, row);
  EnsureRaster();
  return RowPtr(row);
}

uint8_t* TLuMask::Data()
{
  EnsureRaster();
  return fData.empty() ? nullptr : fData.data();
}

// ============================================================================================
// Filling and the box

void TLuMask::Fill(int value)
{
  // The byte goes into the padding as well, one reason why scans must stop at the last real pixel.
  // The box is not changed here.
  if (fWidth < 1 || fHeight < 1) return;
  EnsureRaster();
  const auto byte = static_cast<uint8_t>(value);
  std::fill(fData.begin(), fData.end(), byte);
  // A 1-bit fill with 1 sets only the last pixel of every byte, so only 255 selects all.
  fFull = byte == 255;
}

void TLuMask::Clear()
{
  std::fill(fData.begin(), fData.end(), uint8_t{0});
  ResetBox();
  fFull = false;
}

// The top is searched downwards and the bottom upwards, stopping at the first row with a set
// pixel; the second search cannot fail because it ends at the top row at the latest. The full flag
// is left alone.
void TLuMask::SyncBoundingBox()
{
  if ((fBitsPerPixel != 1 && fBitsPerPixel != 8) || fWidth < 1 || fHeight < 1) return;
  ResetBox();
  if (fData.empty()) return;
  const int bits = fBitsPerPixel;
  const int64_t last = fWidth - 1;
  int top = -1, bottom = -1;
  for (int y = 0; y < fHeight && top < 0; ++y)
    if (FirstSet(bits, RowPtr(y), 0, last) >= 0) top = y;
  if (top < 0) return;
  for (int y = fHeight - 1; y >= top && bottom < 0; --y)
    if (FirstSet(bits, RowPtr(y), 0, last) >= 0) bottom = y;
  // These start values make the first row be searched over its whole width. Once left is 5, later
  // rows are examined only in columns 0 to 4, and the right side narrows the same way.
  int64_t left = fWidth, right = -1;
  for (int y = top; y <= bottom; ++y) {
    const uint8_t* row = RowPtr(y);
    // Only the parts outside the current box can still widen it.
    if (left > 0) {
      const int64_t f = FirstSet(bits, row, 0, left - 1);
      if (f >= 0) left = f;
    }
    if (right < last) {
      const int64_t l = LastSet(bits, row, right + 1, last);
      if (l >= 0) right = l;
    }
  }
  X1 = static_cast<int>(left);
  Y1 = top;
  X2 = static_cast<int>(right);
  Y2 = bottom;
}

void TLuMask::CheckFull()
{
  fFull = false;
  if (fWidth < 1 || fHeight < 1 || fData.empty()) return;
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* row = RowPtr(y);
    if (fBitsPerPixel == 1) {
      // Whole bytes are compared at once and the remaining pixels singly, so the padding cannot
      // influence the answer. At width 20 that means two bytes and then pixels 16 to 19.
      const int64_t whole = fWidth / 8;
      for (int64_t i = 0; i < whole; ++i)
        if (row[i] != 255) return;
      for (int64_t x = whole * 8; x < fWidth; ++x)
        if (!Bit(row, x)) return;
    } else {
      for (int64_t x = 0; x < fWidth; ++x)
        if (row[x] != 255) return;
    }
  }
  fFull = true;
}

// Both ends are inclusive, and the result is the number of pixels left after clipping. In a 1-bit
// mask just the value 1 selects and any other value clears, unlike SetPixel, where every nonzero
// value selects. The box is the caller's task.
int TLuMask::FillSpan(int value, int x1, int y, int x2)
{
  if (fWidth < 1 || fHeight < 1) return 0;
  EnsureRaster();
  // A row outside the mask draws nothing (clamping it would paint an edge row).
  if (y < 0 || y >= fHeight) return 0;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, fWidth - 1);
  if (x2 < x1) return 0;
  uint8_t* row = RowPtr(y);
  if (fBitsPerPixel == 1) {
    if (value != 1) fFull = false;
    const bool set = value == 1;
    const int b1 = x1 >> 3, b2 = x2 >> 3;
    // The masks cover the pixels from x1 onwards and up to x2 within their bytes: x1 = 3 and x2 =
    // 12 give 0x1F in byte 0 and 0xF8 in byte 1. When both ends share a byte the masks are
    // combined, so 2..5 gives 0x3F & 0xFC = 0x3C.
    const auto startMask = static_cast<uint8_t>(255u >> (x1 & 7));
    const auto endMask = static_cast<uint8_t>(0xFF00u >> ((x2 & 7) + 1));
    auto apply = [&](int i, uint8_t m) {
      if (set)
        row[i] |= m;
      else
        row[i] &= static_cast<uint8_t>(~m);
    };
    if (b1 == b2) {
      apply(b1, startMask & endMask);
    } else {
      apply(b1, startMask);
      if (b2 - b1 > 1) std::memset(row + b1 + 1, set ? 255 : 0, static_cast<size_t>(b2 - b1 - 1));
      apply(b2, endMask);
    }
  } else {
    if (value != 255) fFull = false;
    std::memset(row + x1, static_cast<uint8_t>(value), static_cast<size_t>(x2 - x1 + 1));
  }
  return x2 - x1 + 1;
}

// Fills by scanline with the even-odd rule and returns the number of pixels covered, capped at
// INT32_MAX. Right and bottom ends are left out: the corners (2,2), (6,2), (6,5), (2,5) fill
// columns 2 to 5 on rows 2 to 4 and return 12. Shapes with a common side thus do not overlap.
int TLuMask::FillPolygon(int value, std::span<const TLuPoint> points)
{
  if (points.empty() || fWidth < 1 || fHeight < 1) return 0;
  const int saved[4] = {X1, Y1, X2, Y2};

  int64_t minX = points[0].X, maxX = minX, minY = points[0].Y, maxY = minY;
  for (const auto& p : points) {
    minX = std::min<int64_t>(minX, p.X);
    maxX = std::max<int64_t>(maxX, p.X);
    minY = std::min<int64_t>(minY, p.Y);
    maxY = std::max<int64_t>(maxY, p.Y);
  }
  // The box grows by the bounds of the outline rather than by the pixels drawn. A fill with 0
  // leaves it alone, since clearing adds no selected pixel.
  if (value != 0) {
    // The right and bottom ends are excluded, so the box reaches max - 1.
    int64_t bx1 = std::min<int64_t>(X1, minX), by1 = std::min<int64_t>(Y1, minY);
    int64_t bx2 = std::max<int64_t>(X2, maxX - 1), by2 = std::max<int64_t>(Y2, maxY - 1);
    X1 = static_cast<int>(LuClamp<int64_t>(bx1, 0, fWidth - 1));
    Y1 = static_cast<int>(LuClamp<int64_t>(by1, 0, fHeight - 1));
    X2 = static_cast<int>(LuClamp<int64_t>(bx2, 0, fWidth - 1));
    Y2 = static_cast<int>(LuClamp<int64_t>(by2, 0, fHeight - 1));
  }

  // Edges sorted by upper row stand for the edge table; rows outside the mask are never
  // visited, edges that start above it enter with their x at the first visible row.
  std::vector<TEdge> edges;
  edges.reserve(points.size());
  const size_t n = points.size();
  for (size_t i = 0; i < n; ++i) {
    const TLuPoint& a = points[i];
    // The last point is joined to the first, so the outline need not repeat its start. Horizontal
    // edges are skipped because they cross no row.
    const TLuPoint& b = points[(i + 1) % n];
    if (a.Y == b.Y) continue;
    const TLuPoint& up = a.Y < b.Y ? a : b;
    const TLuPoint& lo = a.Y < b.Y ? b : a;
    edges.push_back(TEdge{up.X, up.Y, lo.Y, int64_t(lo.X) - up.X, int64_t(lo.Y) - up.Y});
  }
  std::stable_sort(edges.begin(), edges.end(), [](const TEdge& l, const TEdge& r) { return l.yTop < r.yTop; });

  const int64_t firstRow = std::max<int64_t>(minY, 0);
  const int64_t lastRow = std::min<int64_t>(maxY - 1, fHeight - 1);
  std::vector<TActiveEdge> active;
  size_t next = 0;
  int64_t covered = 0;
  for (int64_t row = firstRow; row <= lastRow; ++row) {
    // The order of these steps matters: finished edges leave, the remaining ones move down to this
    // row, and only then do new ones enter. Start already places a new edge on this row, so
    // advancing it as well would put it one row ahead.
    std::erase_if(active, [row](const TActiveEdge& e) { return e.yBottom <= row; });
    for (auto& e : active) e.Advance();
    for (; next < edges.size() && edges[next].yTop <= row; ++next) {
      // An edge that ended above the first visible row is passed over. One that began at row -4
      // and is still running enters at row 0 with K = 4.
      if (edges[next].yBottom <= row) continue;
      TActiveEdge e;
      e.Start(edges[next], row - edges[next].yTop);
      active.push_back(e);
    }
    // Re-sorted every row so that crossing edges still pair up correctly.
    std::sort(active.begin(), active.end(), ActiveLess);
    for (size_t i = 0; i + 1 < active.size(); i += 2) {
      // Clamping to one column beyond each side keeps a span outside the mask outside. At width 10
      // the span 20..30 becomes 10..10, which FillSpan rejects; clamping to 9 would paint the edge
      // column.
      const int l = static_cast<int>(LuClamp<int64_t>(active[i].x, -1, fWidth));
      const int r = static_cast<int>(LuClamp<int64_t>(active[i + 1].x - 1, -1, fWidth));
      covered += FillSpan(value, l, static_cast<int>(row), r);
    }
  }
  if (covered == 0) {
    // Nothing drawn: the box stays what it was (it may describe earlier drawing).
    X1 = saved[0];
    Y1 = saved[1];
    X2 = saved[2];
    Y2 = saved[3];
  }
  return static_cast<int>(std::min<int64_t>(covered, INT32_MAX));
}

void TLuMask::FillPolygons(int defaultValue, std::span<const int> values, std::span<const TLuPoint> points)
{
  EnsureRaster();
  size_t polygon = 0, start = 0;
  // The counter advances for empty runs too, so a value stays tied to its place between the
  // breaks. With values {1, 0} and three runs, the third gets DefaultValue. Later polygons paint
  // over earlier ones.
  auto fillRun = [&](size_t end) {
    const int v = polygon < values.size() ? values[polygon] : defaultValue;
    if (end > start) FillPolygon(v, points.subspan(start, end - start));
    ++polygon;
  };
  for (size_t i = 0; i < points.size(); ++i) {
    if (points[i].X == LuPolygonBreak || points[i].X == LuPolygonBreakAlt) {
      fillRun(i);
      start = i + 1;
    }
  }
  if (start < points.size()) fillRun(points.size());
  // FillSpan can only drop the full flag, so a selection completed by several polygons is
  // recognised here.
  CheckFull();
}

// ============================================================================================
// Whole-mask operations

void TLuMask::Invert(int value, bool invertPartial)
{
  // A mask with an empty box is left as it is, so inverting nothing does not select everything.
  if (IsEmpty() || fWidth < 1 || fHeight < 1) return;
  fFull = false;
  ResetBox();
  EnsureRaster();
  const int64_t w = fWidth;
  int64_t left = w, right = -1;
  int top = -1, bottom = -1;
  for (int y = 0; y < fHeight; ++y) {
    uint8_t* row = RowPtr(y);
    if (fBitsPerPixel == 1) {
      if (value == 0) {
        // Selected pixels become 0 and unselected ones the value 0: nothing stays selected.
        ClearBitsFrom(row, 0, fRowLen);
      } else {
        const int64_t whole = w / 8;
        for (int64_t i = 0; i < whole; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        for (int64_t x = whole * 8; x < w; ++x) SetBit(row, x, !Bit(row, x));
      }
    } else {
      const auto v = static_cast<uint8_t>(value);
      // With InvertPartial soft edges are kept, so 200 becomes 55. Otherwise any nonzero pixel
      // becomes 0 and a zero pixel takes Value. 1-bit masks ignore InvertPartial.
      for (int64_t x = 0; x < w; ++x) row[x] = invertPartial ? static_cast<uint8_t>(255 - row[x]) : (row[x] ? 0 : v);
    }
    const int64_t f = FirstSet(fBitsPerPixel, row, 0, w - 1);
    if (f >= 0) {
      left = std::min(left, f);
      // The search may start at f, which is known to be set, so LastSet cannot return -1 here.
      right = std::max(right, LastSet(fBitsPerPixel, row, f, w - 1));
      if (top < 0) top = y;
      bottom = y;
    }
  }
  if (top >= 0) {
    X1 = static_cast<int>(left);
    Y1 = top;
    X2 = static_cast<int>(right);
    Y2 = bottom;
  }
}

void TLuMask::Translate(int dx, int dy, bool clipBox)
{
  if (fWidth < 1 || fHeight < 1) return;
  EnsureRaster();
  int64_t x1, y1, x2, y2;
  // The box may be empty although pixels were written directly, so it is derived once from the
  // raster before giving up. Just the box area is moved, and selected pixels outside it would be
  // lost when the raster is cleared.
  if (!ClampedBox(x1, y1, x2, y2)) {
    SyncBoundingBox();
    if (!ClampedBox(x1, y1, x2, y2)) return;
  }
  int64_t ox = dx, oy = dy;
  const int64_t w = fWidth, h = fHeight;
  if (clipBox) {
    // The part of the box that would leave the mask is dropped.
    if (x1 + ox < 0) x1 = -ox;
    // At width 10, a box 6..9 moved by 3 keeps only column 6, which lands on 9. Without ClipBox
    // the shift is shortened instead: a box 4..7 moved by 5 moves by 2.
    if (x2 + ox > w - 1) x2 = w - 1 - ox;
    if (y1 + oy < 0) y1 = -oy;
    if (y2 + oy > h - 1) y2 = h - 1 - oy;
    if (x1 > x2 || y1 > y2) {
      Clear();
      return;
    }
  } else {
    if (x1 + ox < 0) ox = -x1;
    if (x2 + ox > w - 1) ox = w - 1 - x2;
    if (y1 + oy < 0) oy = -y1;
    if (y2 + oy > h - 1) oy = h - 1 - y2;
  }
  if (ox == 0 && oy == 0) return;

  const int64_t bw = x2 - x1 + 1, bh = y2 - y1 + 1;
  if (fBitsPerPixel == 1) {
    const int64_t bufRow = (bw + 7) / 8;
    // Old and new positions can overlap in the one raster, so the box is first packed into a
    // buffer, then the raster is zeroed and the buffer written back.
    std::vector<uint8_t> buffer(static_cast<size_t>(bufRow * bh));
    for (int64_t j = 0; j < bh; ++j) CopyBits(RowPtr(static_cast<int>(y1 + j)), x1, buffer.data() + j * bufRow, 0, bw);
    std::fill(fData.begin(), fData.end(), uint8_t{0});
    for (int64_t j = 0; j < bh; ++j)
      CopyBits(buffer.data() + j * bufRow, 0, RowPtr(static_cast<int>(y1 + j + oy)), x1 + ox, bw);
  } else {
    const std::vector<uint8_t> old = fData;
    std::fill(fData.begin(), fData.end(), uint8_t{0});
    for (int64_t j = 0; j < bh; ++j) {
      // RowPtr addresses the live raster, so the row address in the copy is computed here,
      // counting rows from the bottom.
      const uint8_t* src = old.data() + (h - 1 - (y1 + j)) * fRowLen + x1;
      std::memcpy(RowPtr(static_cast<int>(y1 + j + oy)) + x1 + ox, src, static_cast<size_t>(bw));
    }
  }
  fFull = false;
  X1 = static_cast<int>(LuClamp<int64_t>(x1 + ox, 0, w - 1));
  X2 = static_cast<int>(LuClamp<int64_t>(x2 + ox, 0, w - 1));
  Y1 = static_cast<int>(LuClamp<int64_t>(y1 + oy, 0, h - 1));
  Y2 = static_cast<int>(LuClamp<int64_t>(y2 + oy, 0, h - 1));
}

void TLuMask::IntersectWith(const TLuBitmap& bitmap, int x, int y, bool sync)
{
  if (fWidth < 1 || fHeight < 1) return;
  EnsureRaster();
  const TLuPixelFormat format = bitmap.PixelFormat();
  // X and Y place the bitmap's upper-left corner on the mask; at X = -2, mask column 0 reads
  // bitmap column 2. Other formats change nothing. Mask pixels beyond the bitmap keep their value.
  if (format != lu8g && format != lu8p) return;
  if (!bitmap.IsEmpty()) {
    const int64_t mx1 = std::max<int64_t>(0, x), my1 = std::max<int64_t>(0, y);
    const int64_t mx2 = std::min<int64_t>(fWidth - 1, int64_t(x) + bitmap.Width() - 1);
    const int64_t my2 = std::min<int64_t>(fHeight - 1, int64_t(y) + bitmap.Height() - 1);
    for (int64_t my = my1; my <= my2; ++my) {
      const uint8_t* src = bitmap.Scanline(static_cast<int>(my - y));
      if (!src) continue;
      uint8_t* row = RowPtr(static_cast<int>(my));
      for (int64_t mx = mx1; mx <= mx2; ++mx) {
        const uint8_t b = src[mx - x];
        if (fBitsPerPixel == 1) {
          // A 1-bit mask loses a pixel only where the bitmap byte is 0, while an 8-bit mask takes
          // the smaller of the two values.
          if (b == 0) SetBit(row, mx, false);
        } else {
          row[mx] = std::min(row[mx], b);
        }
      }
    }
  }
  if (sync) SyncBoundingBox();
  CheckFull();
}

void TLuMask::Resize(int newWidth, int newHeight)
{
  if (newWidth <= 0 || newHeight <= 0 || (newWidth == fWidth && newHeight == fHeight)) return;
  const int64_t newRowLen = MaskRowLen(newWidth, fBitsPerPixel);
  if (!fData.empty()) {
    std::vector<uint8_t> data(static_cast<size_t>(newRowLen * newHeight), 0);
    const int rows = std::min(fHeight, newHeight);
    const int64_t keepWidth = std::min(fWidth, newWidth);
    const int64_t bytes = std::min(fRowLen, newRowLen);
    for (int y = 0; y < rows; ++y) {
      // Rows are moved one at a time because a new height or row length shifts every row's place
      // in the bottom-up layout. The size fields change after the loop, as RowPtr must still
      // address the old raster.
      uint8_t* dst = data.data() + (int64_t(newHeight) - 1 - y) * newRowLen;
      std::memcpy(dst, RowPtr(y), static_cast<size_t>(bytes));
      // Only real pixels are kept: old padding (or pixels cut off by a narrower size) must
      // not reappear as selected pixels when the mask grows again.
      if (fBitsPerPixel == 1)
        ClearBitsFrom(dst, keepWidth, newRowLen);
      else if (keepWidth < newRowLen)
        std::memset(dst + keepWidth, 0, static_cast<size_t>(newRowLen - keepWidth));
    }
    fData = std::move(data);
  }
  // Grown area is unselected.
  if (newWidth > fWidth || newHeight > fHeight) fFull = false;
  fWidth = newWidth;
  fHeight = newHeight;
  fRowLen = newRowLen;
  if (!IsEmpty()) {
    // A box that lies wholly in the part cut off collapses onto the last column or row, for
    // example 30..40 becomes 19..19 at width 20.
    X1 = std::min(X1, newWidth - 1);
    X2 = std::min(X2, newWidth - 1);
    Y1 = std::min(Y1, newHeight - 1);
    Y2 = std::min(Y2, newHeight - 1);
  }
}

std::unique_ptr<TLuMask> TLuMask::Resample(int newWidth, int newHeight) const
{
  if (newWidth < 1 || newHeight < 1 || fWidth < 1 || fHeight < 1) LuRaiseError(luerrInvalidSize);
  auto result = std::make_unique<TLuMask>();
  result->Allocate(newWidth, newHeight, true, -1, fBitsPerPixel);
  const double sx = double(fWidth) / newWidth, sy = double(fHeight) / newHeight;
  std::vector<int> cols(static_cast<size_t>(newWidth)), rows(static_cast<size_t>(newHeight));
  // Each new column reads the old one at its truncated position: from width 6 to 4 the columns are
  // 0, 1, 3 and 4. The minimum guards against a product rounded up to fWidth.
  for (int i = 0; i < newWidth; ++i) cols[i] = static_cast<int>(std::min<int64_t>(LuTrunc(i * sx), fWidth - 1));
  for (int j = 0; j < newHeight; ++j) rows[j] = static_cast<int>(std::min<int64_t>(LuTrunc(j * sy), fHeight - 1));
  if (!fData.empty()) {
    result->EnsureRaster();
    for (int j = 0; j < newHeight; ++j) {
      const uint8_t* src = RowPtr(rows[j]);
      uint8_t* dst = result->RowPtr(j);
      if (fBitsPerPixel == 1) {
        for (int i = 0; i < newWidth; ++i)
          if (Bit(src, cols[i])) SetBit(dst, i, true);
      } else {
        for (int i = 0; i < newWidth; ++i) dst[i] = src[cols[i]];
      }
    }
  }
  int64_t bx1, by1, bx2, by2;
  if (ClampedBox(bx1, by1, bx2, by2)) {
    // The new box covers exactly the destination pixels that sample the old box, so it stays
    // conservative when enlarging (several columns read the box's last column).
    auto first = [](const std::vector<int>& map, int64_t lo) {
      return std::lower_bound(map.begin(), map.end(), lo) - map.begin();
    };
    auto last = [](const std::vector<int>& map, int64_t hi) {
      return (std::upper_bound(map.begin(), map.end(), hi) - map.begin()) - 1;
    };
    // The maps never decrease, so binary search works. From width 4 to 8 the map is
    // 0,0,1,1,2,2,3,3 and the box 1..2 becomes 2..5.
    const int64_t nx1 = first(cols, bx1), nx2 = last(cols, bx2);
    const int64_t ny1 = first(rows, by1), ny2 = last(rows, by2);
    // When shrinking, no new pixel may sample the old box: with columns 0, 1, 3, 4 a box of column
    // 2 alone gives first 2 and last 1, and the new box stays reset.
    if (nx1 <= nx2 && ny1 <= ny2) {
      result->X1 = static_cast<int>(nx1);
      result->X2 = static_cast<int>(nx2);
      result->Y1 = static_cast<int>(ny1);
      result->Y2 = static_cast<int>(ny2);
    }
  }
  result->fFull = fFull;
  return result;
}

// ============================================================================================
// Copying through the mask

void TLuMask::CopyThroughMask(TLuBitmap* dest, const TLuBitmap* source, bool destIsBoxArea, bool sourceIsBoxArea,
                              bool includeAlpha) const
{
  // DestIsBoxArea and SourceIsBoxArea say that the bitmap's pixel (0,0) lies at the box's
  // upper-left corner instead of the mask's. The colour is copied first, then the alpha in a
  // second pass through the same mask. A mask without a raster copies nothing.
  if (!dest || !source || (fBitsPerPixel != 1 && fBitsPerPixel != 8)) return;
  int64_t bx1, by1, bx2, by2;
  if (!ClampedBox(bx1, by1, bx2, by2) || fData.empty()) return;
  if (dest->IsEmpty() || source->IsEmpty()) return;
  if (dest == source) {
    // Same placement copies every pixel onto itself; a shifted copy within one bitmap reads
    // from a snapshot so that written pixels are never read again.
    if (destIsBoxArea == sourceIsBoxArea) return;
    const TLuBitmap snapshot(*source);
    CopyThroughMask(dest, &snapshot, destIsBoxArea, sourceIsBoxArea, includeAlpha);
    return;
  }

  const TLuPixelFormat df = dest->PixelFormat(), sf = source->PixelFormat();
  TKernel colour;
  int srcStride = 0, dstStride = 0;
  if (fBitsPerPixel == 1) {
    static const TLuPixelFormats copyable{lu32RGB, lu24RGB, lu8g, lu8p, lu1g, lu16g, lu32f, luCMYK, lu48RGB, luCIELab};
    // Masks of 1 bit copy pixel bytes unchanged, so both formats must be equal. The 8-bit branch
    // computes with single bytes and accepts fewer formats, but can blend lu24RGB into lu32RGB
    // because the strides are kept apart.
    if (df != sf || !copyable.Contains(df)) {
      LuUnsupportedPixelFormat(LuCodeMaskCopyPair);
      return;
    }
    colour.bits = df == lu1g;
    colour.channels = colour.bits ? 1 : BytesPerPixel(df);
    srcStride = dstStride = colour.channels;
  } else {
    if ((df == lu32RGB && (sf == lu32RGB || sf == lu24RGB)) || (df == lu24RGB && sf == lu24RGB)) {
      colour.channels = 3;  // a fourth destination byte is left as it is
    } else if ((df == lu8g || df == lu8p) && sf == df) {
      colour.channels = 1;
    } else {
      const bool blendableDest = df == lu32RGB || df == lu24RGB || df == lu8g || df == lu8p;
      LuUnsupportedPixelFormat(blendableDest ? LuCodeMaskBlendSource : LuCodeMaskBlendDest);
      return;
    }
    srcStride = BytesPerPixel(sf);
    dstStride = BytesPerPixel(df);
  }
  const bool fastPath = df == sf && (df == lu8g || df == lu24RGB || df == lu32RGB);

  const int64_t sx0 = sourceIsBoxArea ? bx1 : 0, sy0 = sourceIsBoxArea ? by1 : 0;
  const int64_t dx0 = destIsBoxArea ? bx1 : 0, dy0 = destIsBoxArea ? by1 : 0;
  const auto& weights = WeightTable();
  const int bits = fBitsPerPixel;

  // Runs one pass over the box, clipped to both planes, writing Dst from Src.
  auto pass = [&](const TPlane& dst, const TPlane& src, const TKernel& k, bool parallel) {
    // The limits are in mask coordinates, and subtracting dx0 or sx0 later gives the bitmap
    // column. For a box 10..19 and a destination 5 wide placed at the box, x stops at 14. A source
    // plane without a bitmap sets no limit.
    const int64_t x1 = std::max({bx1, dx0, src.bitmap ? sx0 : bx1});
    const int64_t y1 = std::max({by1, dy0, src.bitmap ? sy0 : by1});
    const int64_t x2 = std::min({bx2, dx0 + dst.width - 1, src.bitmap ? sx0 + src.width - 1 : bx2});
    const int64_t y2 = std::min({by2, dy0 + dst.height - 1, src.bitmap ? sy0 + src.height - 1 : by2});
    if (x1 > x2 || y1 > y2) return;
    static const uint8_t opaque = 255;
    auto rows = [&](int first, int end) {
      for (int64_t y = y1 + first; y < y1 + end; ++y) {
        const uint8_t* m = RowPtr(static_cast<int>(y));
        uint8_t* d = dst.bitmap->Scanline(static_cast<int>(y - dy0));
        // Without a source bitmap each pixel reads this single byte, so such a plane may only be
        // used with one channel.
        const uint8_t* s = src.bitmap ? src.bitmap->Scanline(static_cast<int>(y - sy0)) : &opaque;
        if (!d || !s) continue;
        if (k.bits) {
          for (int64_t x = x1; x <= x2; ++x)
            if (Bit(m, x)) SetBit(d, x - dx0, Bit(s, x - sx0));
          continue;
        }
        const int64_t sStep = src.bitmap ? src.stride : 0;
        for (int64_t x = x1; x <= x2; ++x) {
          const int mv = bits == 1 ? (Bit(m, x) ? 255 : 0) : m[x];
          if (mv == 0) continue;
          uint8_t* dp = d + (x - dx0) * dst.stride + dst.offset;
          const uint8_t* sp = s + (src.bitmap ? (x - sx0) * sStep + src.offset : 0);
          if (bits == 1) {
            std::memcpy(dp, sp, static_cast<size_t>(k.channels));
          } else {
            const int32_t w = weights[mv];
            for (int c = 0; c < k.channels; ++c) {
              const int32_t dv = dp[c];
              // Arithmetic shift: the blend rounds towards minus infinity either way.
              dp[c] = static_cast<uint8_t>(dv + ((w * (int32_t(sp[c]) - dv)) >> LuWeightShift));
            }
          }
        }
      }
    };
    // Each row writes just its own destination row, but rows are offered for parallel work only
    // when both bitmaps report stable rows.
    const bool stable = parallel && dst.bitmap->HasStableRows() && (!src.bitmap || src.bitmap->HasStableRows());
    LuParallelRows(static_cast<int>(y2 - y1 + 1), (x2 - x1 + 1) * (y2 - y1 + 1), stable, rows);
  };

  pass(TPlane{dest, 0, dstStride, dest->Width(), dest->Height()},
       TPlane{source, 0, srcStride, source->Width(), source->Height()}, colour, fastPath);
  dest->SetFull(false);

  if (!includeAlpha || dest->IsAlphaChannel() || dest->ChannelRole() != luRoleImage) return;
  // HasAlphaChannel and AlphaMode only settle the cached alpha mode; the picture is unchanged.
  auto* src = const_cast<TLuBitmap*>(source);
  const bool srcHas = src->HasAlphaChannel(false);
  const bool dstHas = dest->HasAlphaChannel(false);
  // If neither side has alpha, both are opaque and there is nothing to blend. If only the
  // destination has it, the selected pixels move towards 255.
  if (!srcHas && !dstHas) return;
  TPlane srcAlpha;  // a source without alpha reads as opaque
  if (srcHas && src->AlphaMode() == luAlphaNative) {
    srcAlpha = TPlane{source, 3, 4, source->Width(), source->Height()};
  } else if (srcHas) {
    if (const TLuBitmap* a = source->ExistingAlphaChannel()) srcAlpha = TPlane{a, 0, 1, a->Width(), a->Height()};
  }
  TPlane dstAlpha;
  if (dstHas && dest->AlphaMode() == luAlphaNative) {
    dstAlpha = TPlane{dest, 3, 4, dest->Width(), dest->Height()};
  } else {
    // A destination without native alpha needs a separate channel to write to; if none is
    // available, the colour copied so far stands and the alpha pass is skipped.
    TLuBitmap* a = dest->AlphaChannel();
    if (!a || a->IsEmpty()) return;
    dstAlpha = TPlane{a, 0, 1, a->Width(), a->Height()};
    a->SetFull(false);
  }
  pass(dstAlpha, srcAlpha, TKernel{false, 1}, true);
}

}  // namespace lumora
