#include "view/LuMagicWand.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "common/LuMessages.h"
#include "common/LuParallel.h"
#include "view/LuVectorizedSelection.h"

namespace lumora {

namespace {

void RequireImage(const TLuBitmap* bitmap)
{
  if (!bitmap || bitmap->IsEmpty() || !bitmap->Scanline(0)) LuRaiseError(luerrBitmapInvalid);
}

// Per-channel "within tolerance" tables: a pixel matches when every lookup is 1. The same
// test as comparing the channels of two packed colours, without a branch per channel.
struct TMatchTables {
  uint8_t R[256], G[256], B[256], A[256];

  TMatchTables(TRGB ref, int tolerance, const TLuWandReference* alpha)
  {
    auto fill = [tolerance](uint8_t* t, int c) {
      for (int v = 0; v < 256; ++v) t[v] = (v - c <= tolerance && c - v <= tolerance) ? 1 : 0;
    };
    fill(R, ref.r);
    fill(G, ref.g);
    fill(B, ref.b);
    if (alpha && alpha->Alpha)
      fill(A, alpha->AlphaValue);
    else
      std::memset(A, 1, sizeof(A));
  }
  bool Rgb(TRGB c) const { return (R[c.r] & G[c.g] & B[c.b]) != 0; }
};

// Where a fill reads alpha from, when it compares alpha.
enum TAlphaKind { akNone, akInterleaved, akChannel, akGeneric };

TAlphaKind AlphaKindOf(const TLuBitmap& b, bool compare)
{
  if (!compare) return akNone;
  if (b.AlphaMode() == luAlphaNative && b.PixelFormat() == lu32RGB) return akInterleaved;
  const TLuBitmap* a = b.ExistingAlphaChannel();
  if (a && a->PixelFormat() == lu8g && a->Width() >= b.Width() && a->Height() >= b.Height() && a->Scanline(0))
    return akChannel;
  return akGeneric;
}

// Row readers of the fill: Select(y) picks a row, Match(x) tests one of its pixels.
// lu24RGB and lu32RGB rows are read straight from memory (Bpp 3 or 4).
template <int Bpp, TAlphaKind Alpha>
class TDirectRows {
public:
  TDirectRows(const TLuBitmap& b, const TMatchTables& t) : fB(b), fT(t) {}
  void Select(int y)
  {
    fRow = fB.Scanline(y);
    if constexpr (Alpha == akChannel) fAlpha = fB.ExistingAlphaChannel()->Scanline(y);
  }
  bool Match(int x) const
  {
    const uint8_t* p = fRow + static_cast<int64_t>(Bpp) * x;
    uint8_t ok = fT.B[p[0]] & fT.G[p[1]] & fT.R[p[2]];
    if constexpr (Alpha == akInterleaved) ok &= fT.A[p[3]];
    if constexpr (Alpha == akChannel) ok &= fT.A[fAlpha[x]];
    return ok != 0;
  }

private:
  const TLuBitmap& fB;
  const TMatchTables& fT;
  const uint8_t* fRow = nullptr;
  const uint8_t* fAlpha = nullptr;
};

// Every other format (and alpha of any kind) through its RGB meaning.
class TGenericRows {
public:
  TGenericRows(const TLuBitmap& b, const TMatchTables& t, bool alpha) : fB(b), fT(t), fAlpha(alpha) {}
  void Select(int y) { fY = y; }
  bool Match(int x) const
  {
    if (!fT.Rgb(fB.GetPixelRGB(x, fY))) return false;
    return !fAlpha || fT.A[LuWandAlphaAt(fB, x, fY)];
  }

private:
  const TLuBitmap& fB;
  const TMatchTables& fT;
  bool fAlpha;
  int fY = 0;
};

// One entry of the fill's stack: the parent row, the parent span and the direction of the
// row to scan next (16 bytes).
struct TSpan {
  int32_t Y, Left, Right, Dir;
};

inline bool Bit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// The 4-connected span seed fill (Heckbert): each popped span scans the row one step in its
// direction, extending left from its left end and running right across it and beyond; each
// marked run is pushed onward, and the parts reaching past the parent span are pushed back
// the other way. A pixel is inside when it is unmarked and matches.
template <class TRows>
void SpanFill(int x, int y, TRows& rows, TLuWandRegion& region)
{
  const int w = region.Width(), h = region.Height();
  rows.Select(y);
  if (!rows.Match(x)) return;  // an averaged reference that misses the clicked pixel

  const size_t step = 2 * static_cast<size_t>(w);
  std::vector<TSpan> stack;
  stack.reserve(step);
  auto push = [&](int row, int left, int right, int dir) {
    const int64_t next = int64_t(row) + dir;
    if (next < 0 || next >= h) return;  // a row outside the image adds nothing
    stack.push_back({row, left, right, dir});
  };
  push(y, x, x, 1);
  push(y + 1, x, x, -1);  // the seed row itself, taken first

  while (!stack.empty()) {
    const TSpan s = stack.back();
    stack.pop_back();
    const int dir = s.Dir, row = s.Y + dir, x1 = s.Left, x2 = s.Right;
    const uint8_t* bits = region.Row(row);
    rows.Select(row);
    auto inside = [&](int px) { return !Bit(bits, px) && rows.Match(px); };

    int px = x1;
    while (px >= 0 && inside(px)) --px;
    int left = px + 1;
    bool run = px < x1;
    if (run) {
      region.MarkRun(row, left, x1);
      if (left < x1) push(row, left, x1 - 1, -dir);  // leaked past the parent's left end
      px = x1 + 1;
    }
    for (;;) {
      if (run) {
        const int start = px;
        while (px < w && inside(px)) ++px;
        if (px > start) region.MarkRun(row, start, px - 1);
        push(row, left, px - 1, dir);
        if (px > x2 + 1) push(row, x2 + 1, px - 1, -dir);  // leaked past the right end
      }
      for (++px; px <= x2 && !inside(px); ++px) {}
      if (px > x2) break;
      left = px;
      run = true;
    }
  }
}

// Marks the matching pixels of rows [y0, y1) of the image.
template <class TRows>
void MatchRows(TRows rows, int y0, int y1, TLuWandRegion& region)
{
  const int w = region.Width();
  for (int y = y0; y < y1; ++y) {
    rows.Select(y);
    uint8_t* out = region.Row(y);
    for (int x = 0; x < w; x += 8) {
      const int n = std::min(8, w - x);
      unsigned byte = 0;
      for (int i = 0; i < n; ++i) byte |= unsigned(rows.Match(x + i)) << (7 - i);
      out[x >> 3] = static_cast<uint8_t>(byte);
    }
  }
}

// First image column in bytes [First, Last] of A set and not set in B (B may be null), or -1.
int64_t FirstAndNot(const uint8_t* a, const uint8_t* b, int64_t first, int64_t last)
{
  for (int64_t i = first; i <= last; ++i) {
    const uint8_t v = b ? static_cast<uint8_t>(a[i] & ~b[i]) : a[i];
    if (v) return i * 8 + std::countl_zero(v);
  }
  return -1;
}

// Visited marks of the outline's 4x grid, in pages of 256 x 256 cells made on first use, so
// that the cost follows the length of the outline rather than the area of the region.
class TVisitedCells {
public:
  TVisitedCells(int64_t width, int64_t height)
      : fPagesX((width + 255) >> 8), fPages(static_cast<size_t>(fPagesX * ((height + 255) >> 8)))
  {
  }
  bool Test(int64_t x, int64_t y) const
  {
    const auto& page = fPages[Index(x, y)];
    return page && (page[Word(x, y)] >> (x & 63)) & 1;
  }
  void Set(int64_t x, int64_t y)
  {
    auto& page = fPages[Index(x, y)];
    if (!page) page = std::make_unique<uint64_t[]>(1024);  // zero-filled
    page[Word(x, y)] |= uint64_t(1) << (x & 63);
  }

private:
  size_t Index(int64_t x, int64_t y) const { return static_cast<size_t>((y >> 8) * fPagesX + (x >> 8)); }
  static size_t Word(int64_t x, int64_t y) { return static_cast<size_t>((y & 255) * 4 + ((x & 255) >> 6)); }

  int64_t fPagesX;
  std::vector<std::unique_ptr<uint64_t[]>> fPages;
};

}  // namespace

// ---------------------------------------------------------------- region

void TLuWandRegion::Reset(int width, int height)
{
  fWidth = std::max(width, 0);
  fHeight = std::max(height, 0);
  fRowBytes = fWidth / 8 + 1;
  fBits.assign(static_cast<size_t>(fRowBytes * fHeight), 0);
  fCount = 0;
  fLeft = fTop = 0;
  fRight = fBottom = -1;
}

void TLuWandRegion::MarkRun(int y, int x1, int x2)
{
  uint8_t* row = Row(y);
  const int b1 = x1 >> 3, b2 = x2 >> 3;
  const auto head = static_cast<uint8_t>(0xFFu >> (x1 & 7));
  const auto tail = static_cast<uint8_t>(0xFF00u >> ((x2 & 7) + 1));
  if (b1 == b2) {
    row[b1] |= head & tail;
  } else {
    row[b1] |= head;
    if (b2 - b1 > 1) std::memset(row + b1 + 1, 0xFF, static_cast<size_t>(b2 - b1 - 1));
    row[b2] |= tail;
  }
  if (fCount == 0) {
    fLeft = x1, fRight = x2, fTop = fBottom = y;
  } else {
    fLeft = std::min(fLeft, x1), fRight = std::max(fRight, x2);
    fTop = std::min(fTop, y), fBottom = std::max(fBottom, y);
  }
  fCount += x2 - x1 + 1;
}

void TLuWandRegion::Recount()
{
  fCount = 0;
  fLeft = fTop = 0;
  fRight = fBottom = -1;
  const int64_t bytes = (int64_t(fWidth) + 7) / 8;
  for (int y = 0; y < fHeight; ++y) {
    const uint8_t* row = Row(y);
    int64_t first = -1, last = -1, n = 0;
    for (int64_t i = 0; i < bytes; ++i) {
      if (!row[i]) continue;
      if (first < 0) first = i;
      last = i;
      n += std::popcount(row[i]);
    }
    if (n == 0) continue;
    const int l = static_cast<int>(first * 8 + std::countl_zero(row[first]));
    const int r = static_cast<int>(last * 8 + 7 - std::countr_zero(row[last]));
    if (fCount == 0) {
      fLeft = l, fRight = r, fTop = y;
    } else {
      fLeft = std::min(fLeft, l), fRight = std::max(fRight, r);
    }
    fBottom = y;
    fCount += n;
  }
}

// ---------------------------------------------------------------- colours

TRGB LuWandReferenceColor(const TLuBitmap* bitmap, int x, int y, int sampleSize)
{
  RequireImage(bitmap);
  const TLuBitmap& b = *bitmap;
  x = LuClamp(x, 0, b.Width() - 1);
  y = LuClamp(y, 0, b.Height() - 1);
  if (sampleSize < 2) return b.GetPixelRGB(x, y);
  const int64_t r = sampleSize / 2;
  const int x1 = static_cast<int>(std::max<int64_t>(x - r, 0));
  const int y1 = static_cast<int>(std::max<int64_t>(y - r, 0));
  const int x2 = static_cast<int>(std::min<int64_t>(x + r, b.Width() - 1));
  const int y2 = static_cast<int>(std::min<int64_t>(y + r, b.Height() - 1));
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;
  if (w < 2 || h < 2) return b.GetPixelRGB(x1, y1);
  // The disc inscribed in the clipped window.
  const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0, hw = w / 2.0, hh = h / 2.0;
  uint64_t sr = 0, sg = 0, sb = 0, n = 0;
  for (int j = y1; j <= y2; ++j) {
    const double dy = (j - cy) / hh;
    for (int i = x1; i <= x2; ++i) {
      const double dx = (i - cx) / hw;
      if (dx * dx + dy * dy > 1) continue;
      const TRGB c = b.GetPixelRGB(i, j);
      sr += c.r, sg += c.g, sb += c.b, ++n;
    }
  }
  if (n == 0) return b.GetPixelRGB(x1, y1);
  return LuRGB(static_cast<uint8_t>(sr / n), static_cast<uint8_t>(sg / n), static_cast<uint8_t>(sb / n));
}

bool LuWandHasAlpha(const TLuBitmap& bitmap) { return !bitmap.IsEmpty() && bitmap.HasAlphaChannel(); }

uint8_t LuWandAlphaAt(const TLuBitmap& bitmap, int x, int y)
{
  if (x < 0 || y < 0 || x >= bitmap.Width() || y >= bitmap.Height()) return 255;
  if (bitmap.AlphaMode() == luAlphaNative && bitmap.PixelFormat() == lu32RGB) return bitmap.Pixels32RGB(x, y).a;
  const TLuBitmap* a = bitmap.ExistingAlphaChannel();
  // A channel of another size or depth reads as opaque where it does not cover.
  if (!a || a->PixelFormat() != lu8g || x >= a->Width() || y >= a->Height() || !a->Scanline(0)) return 255;
  return a->Pixels8(x, y);
}

// ---------------------------------------------------------------- fill and match

void LuWandFillRegion(const TLuBitmap* bitmap, int x, int y, const TLuWandReference& ref, int tolerance,
                      TLuWandRegion& region)
{
  RequireImage(bitmap);
  const TLuBitmap& b = *bitmap;
  region.Reset(b.Width(), b.Height());
  if (x < 0 || y < 0 || x >= b.Width() || y >= b.Height()) return;
  const TAlphaKind alpha = AlphaKindOf(b, ref.Alpha && LuWandHasAlpha(b));
  const TMatchTables t(ref.Color, LuClamp(tolerance, 0, 255), &ref);
  const TLuPixelFormat f = b.PixelFormat();
  if (f == lu24RGB && alpha == akNone) {
    TDirectRows<3, akNone> rows(b, t);
    SpanFill(x, y, rows, region);
  } else if (f == lu24RGB && alpha == akChannel) {
    TDirectRows<3, akChannel> rows(b, t);
    SpanFill(x, y, rows, region);
  } else if (f == lu32RGB && alpha == akNone) {
    TDirectRows<4, akNone> rows(b, t);
    SpanFill(x, y, rows, region);
  } else if (f == lu32RGB && alpha == akInterleaved) {
    TDirectRows<4, akInterleaved> rows(b, t);
    SpanFill(x, y, rows, region);
  } else if (f == lu32RGB && alpha == akChannel) {
    TDirectRows<4, akChannel> rows(b, t);
    SpanFill(x, y, rows, region);
  } else {
    TGenericRows rows(b, t, alpha != akNone);
    SpanFill(x, y, rows, region);
  }
}

void LuWandMatchAll(const TLuBitmap* bitmap, TRGB ref, int tolerance, TLuWandRegion& region)
{
  RequireImage(bitmap);
  const TLuBitmap& b = *bitmap;
  region.Reset(b.Width(), b.Height());
  const TMatchTables t(ref, LuClamp(tolerance, 0, 255), nullptr);
  const TLuPixelFormat f = b.PixelFormat();
  // Rows are independent: bands write disjoint rows of the map.
  LuParallelRows(b.Height(), int64_t(b.Width()) * b.Height(), b.HasStableRows(), [&](int y0, int y1) {
    if (f == lu24RGB)
      MatchRows(TDirectRows<3, akNone>(b, t), y0, y1, region);
    else if (f == lu32RGB)
      MatchRows(TDirectRows<4, akNone>(b, t), y0, y1, region);
    else
      MatchRows(TGenericRows(b, t, false), y0, y1, region);
  });
  region.Recount();
}

void LuWandGrow(TLuWandRegion& region)
{
  if (region.IsEmpty()) return;
  const int w = region.Width(), h = region.Height();
  const int left = std::max(region.Left() - 1, 0), right = std::min(region.Right() + 1, w - 1);
  const int top = std::max(region.Top() - 1, 0), bottom = std::min(region.Bottom() + 1, h - 1);
  const int b1 = left >> 3, b2 = right >> 3, n = b2 - b1 + 1;
  // Rows are rewritten top-down; the old content of the row above and of this row is kept.
  const auto bytes = static_cast<size_t>(n);
  std::vector<uint8_t> above(bytes, 0), self(bytes), v(bytes);
  const auto lastMask = static_cast<uint8_t>(0xFF00u >> (((w - 1) & 7) + 1));
  const int lastByte = (w - 1) >> 3;
  for (int y = top; y <= bottom; ++y) {
    uint8_t* row = region.Row(y) + b1;
    std::memcpy(self.data(), row, static_cast<size_t>(n));
    const uint8_t* below = y + 1 < h ? region.Row(y + 1) + b1 : nullptr;
    for (int i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(above[i] | self[i] | (below ? below[i] : 0));
    for (int i = 0; i < n; ++i) {
      // Pixel x takes x - 1 (one bit up, or the previous byte's last bit) and x + 1.
      const unsigned prev = i > 0 ? v[i - 1] : 0, next = i + 1 < n ? v[i + 1] : 0;
      unsigned g = v[i] | (v[i] << 1) | (next >> 7) | (v[i] >> 1) | (prev << 7);
      if (b1 + i == lastByte) g &= lastMask;
      row[i] = static_cast<uint8_t>(g);
    }
    above.swap(self);
  }
  region.Recount();
}

bool LuWandWriteMask(const TLuWandRegion& region, TLuMask& mask, int value)
{
  if (region.Width() != mask.Width() || region.Height() != mask.Height()) return false;
  if (region.IsEmpty()) return true;
  const bool oneBit = mask.BitsPerPixel() == 1;
  const int byte = value & 0xFF;
  const bool select = oneBit ? value != 0 : byte != 0;
  const int b1 = region.Left() >> 3, b2 = region.Right() >> 3;
  for (int y = region.Top(); y <= region.Bottom(); ++y) {
    const uint8_t* src = region.Row(y);
    if (oneBit) {
      // Same bit layout: whole bytes are merged.
      uint8_t* dst = mask.Scanline(y);
      if (select)
        for (int i = b1; i <= b2; ++i) dst[i] |= src[i];
      else
        for (int i = b1; i <= b2; ++i) dst[i] &= static_cast<uint8_t>(~src[i]);
      continue;
    }
    for (int x = region.Left(); x <= region.Right();) {
      if (!Bit(src, x)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x <= region.Right() && Bit(src, x)) ++x;
      mask.FillSpan(byte, start, y, x - 1);
    }
  }
  if (select) {
    if (mask.IsEmpty()) {
      mask.X1 = region.Left(), mask.Y1 = region.Top(), mask.X2 = region.Right(), mask.Y2 = region.Bottom();
    } else {
      mask.X1 = std::min(mask.X1, region.Left()), mask.Y1 = std::min(mask.Y1, region.Top());
      mask.X2 = std::max(mask.X2, region.Right()), mask.Y2 = std::max(mask.Y2, region.Bottom());
    }
    if (region.Count() == int64_t(region.Width()) * region.Height() && (oneBit || byte == 255)) mask.SetFull(true);
  } else {
    mask.SetFull(false);
    mask.SyncBoundingBox();
  }
  return true;
}

// ---------------------------------------------------------------- outline

// The region's box is scaled up by 4 into a grid with a border of 2 cells: pixel (px, py) of the
// box covers cells 2 + 4 px .. 5 + 4 px across and likewise down. Cells of marked pixels hold
// 1; an unmarked cell with a marked cell left, right, above or below it is a boundary cell
// (3). Boundary cells are worked out from the pixel map when asked for rather than stored;
// only the visited marks (2) are kept. Starting from the boundary cell nearest to the top-left
// corner, the walk steps to a neighbouring unvisited boundary cell, trying the previous
// direction first and then the eight directions in a fixed order, and records chain codes.
// The scale of 4 keeps the two walls of a one-pixel gap two cells apart, so the walk never
// jumps across. Vertices are placed where the code changes and divided by 4, which puts them
// on pixel edges.
std::vector<TLuPoint> LuWandOutline(const TLuWandRegion& region)
{
  std::vector<TLuPoint> vertices;
  if (region.IsEmpty()) return vertices;
  const int64_t L = region.Left(), T = region.Top();
  const int64_t bw = region.Right() - L + 1, bh = region.Bottom() - T + 1;
  const int64_t gw = 4 * bw + 4, gh = 4 * bh + 4;

  auto pixel = [&](int64_t px, int64_t py) {
    return px >= 0 && py >= 0 && px < bw && py < bh &&
           region.Marked(static_cast<int>(L + px), static_cast<int>(T + py));
  };
  // Cells left of the grid's pixels fall into pixel -1 (arithmetic shifts round down).
  auto boundary = [&](int64_t gx, int64_t gy) {
    const int64_t px = LuSar(gx - 2, 2), py = LuSar(gy - 2, 2);
    const int64_t k = (gx - 2) & 3, l = (gy - 2) & 3;
    if (pixel(px, py)) return false;
    return (k == 0 && pixel(px - 1, py)) || (k == 3 && pixel(px + 1, py)) || (l == 0 && pixel(px, py - 1)) ||
           (l == 3 && pixel(px, py + 1));
  };

  // Start: the boundary cell nearest (squared distance) to the top-left corner (1, 1) of the
  // boundary cells' box; the first one in row order among equals. Per grid row the leftmost
  // boundary cell is found from the pixel rows: left of the row's first marked pixel, or under
  // (over) a marked pixel whose lower (upper) neighbour is unmarked.
  const int64_t byte1 = L >> 3, byte2 = region.Right() >> 3;
  auto rowOf = [&](int64_t py) { return region.Row(static_cast<int>(T + py)); };
  int64_t sx = -1, sy = -1, best = INT64_MAX;
  for (int64_t gy = 1; gy <= gh - 2; ++gy) {
    const int64_t dy2 = (gy - 1) * (gy - 1);
    if (dy2 >= best) break;
    const int64_t py = LuSar(gy - 2, 2), l = (gy - 2) & 3;
    int64_t gx = INT64_MAX;
    const uint8_t* self = py >= 0 && py < bh ? rowOf(py) : nullptr;
    if (self) {
      const int64_t x = FirstAndNot(self, nullptr, byte1, byte2);
      if (x >= 0) gx = 4 * (x - L) + 1;
    }
    const int64_t other = l == 0 ? py - 1 : l == 3 ? py + 1 : -1;
    if ((l == 0 || l == 3) && other >= 0 && other < bh) {
      const int64_t x = FirstAndNot(rowOf(other), self, byte1, byte2);
      if (x >= 0) gx = std::min(gx, 4 * (x - L) + 2);
    }
    if (gx == INT64_MAX) continue;
    const int64_t d = (gx - 1) * (gx - 1) + dy2;
    if (d < best) best = d, sx = gx, sy = gy;
  }
  if (sx < 0) return vertices;

  // Direction list in the order tried; chain code c moves 0 right, 1 up-right, 2 up, 3 up-left,
  // 4 left, 5 down-left, 6 down, 7 down-right (up is -y).
  static constexpr int DX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
  static constexpr int DY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
  static constexpr int Code[8] = {0, 2, 4, 6, 1, 3, 5, 7};

  // The chain is turned into vertices as it is walked: the position runs in quarter pixels
  // (the cell's grid position shifted back by the border), and a vertex goes down wherever the
  // code changes. Repeats of the vertex before (a corner's diagonal step) are left out.
  int64_t qx = sx + 4 * L - 1, qy = sy + 4 * T - 1;
  int lastCode = -1;
  auto step = [&](int dir) {
    if (Code[dir] != lastCode) {
      const TLuPoint v{static_cast<int>(qx / 4), static_cast<int>(qy / 4)};
      if (vertices.empty() || vertices.back().X != v.X || vertices.back().Y != v.Y) vertices.push_back(v);
      lastCode = Code[dir];
    }
    qx += DX[dir], qy += DY[dir];
  };

  TVisitedCells visited(gw, gh);
  auto open = [&](int64_t gx, int64_t gy) { return !visited.Test(gx, gy) && boundary(gx, gy); };
  int64_t cx = sx, cy = sy;
  visited.Set(cx, cy);
  int prev = 4;  // (1, -1)
  for (;;) {
    int found = -1;
    if (open(cx + DX[prev], cy + DY[prev])) {
      found = prev;
    } else {
      for (int i = 0; i < 8; ++i)
        if (open(cx + DX[i], cy + DY[i])) {
          found = i;
          break;
        }
    }
    if (found < 0) break;
    step(found);
    cx += DX[found], cy += DY[found];
    visited.Set(cx, cy);
    prev = found;
  }
  // The closing step back to the start, when the walk ended next to it.
  const int64_t ex = sx - cx, ey = sy - cy;
  if ((ex != 0 || ey != 0) && ex >= -1 && ex <= 1 && ey >= -1 && ey <= 1)
    for (int i = 0; i < 8; ++i)
      if (DX[i] == ex && DY[i] == ey) step(i);
  const auto same = [](TLuPoint a, TLuPoint b) { return a.X == b.X && a.Y == b.Y; };
  if (vertices.size() > 1 && same(vertices.back(), vertices.front())) vertices.pop_back();
  return vertices;
}

// ---------------------------------------------------------------- the view's wand

TLuMagicWand::TLuMagicWand(TLuSelectionController& selection, TLuSelectionHost& host, TBitmapSource bitmap)
    : fSelection(selection), fHost(host), fBitmap(std::move(bitmap))
{
}

void TLuMagicWand::SetWandMode(int mode) { fMode = LuClamp(mode, int(luwmOutline), int(luwmGlobal)); }

void TLuMagicWand::SetWandTolerance(int tolerance) { fTolerance = LuClamp(tolerance, 0, 255); }

void TLuMagicWand::WandSelect(int x, int y, bool compareAlpha, TLuSelCombine combine)
{
  if (fSelection.SelectionBase() == lusbClientArea) {
    x = fHost.ClientToBitmapX(x);
    y = fHost.ClientToBitmapY(y);
  }
  SelectAt(x, y, compareAlpha, combine);
}

void TLuMagicWand::ClientSelect(int x, int y, TLuSelCombine combine)
{
  SelectAt(fHost.ClientToBitmapX(x), fHost.ClientToBitmapY(y), false, combine);
}

void TLuMagicWand::FoldPolygons()
{
  TLuVectorizedSelection& polygons = fSelection.SelectionPolygons();
  if (!polygons.IsEmpty()) {
    TLuMask& mask = fSelection.SelMask();
    polygons.RenderToMask(mask, fSelection.SelectionValue());
    if (polygons.HasSubtraction()) mask.SyncBoundingBox();
  }
  polygons.Clear();
}

void TLuMagicWand::SelectAt(int x, int y, bool compareAlpha, TLuSelCombine combine)
{
  const TLuBitmap* bitmap = fBitmap ? fBitmap() : nullptr;
  if (!bitmap || bitmap->IsEmpty() || !bitmap->Scanline(0)) return;
  const int w = bitmap->Width(), h = bitmap->Height();
  if (x < 0 || y < 0 || x >= w || y >= h) return;
  fSelection.SyncMaskSize(w, h);
  TLuMask& mask = fSelection.SelMask();
  if (mask.Width() != w || mask.Height() != h) return;

  // The hourglass while the wand works; the cursor shown before comes back however it ends.
  struct TBusyCursor {
    TLuSelectionHost& Host;
    int Restore;
    TBusyCursor(TLuSelectionHost& host, int restore) : Host(host), Restore(restore)
    {
      Host.SetViewCursor(LuWandBusyCursor);
    }
    ~TBusyCursor() { Host.SetViewCursor(Restore); }
  } busy(fHost, fSelection.CurrentCursor());

  TLuWandReference ref;
  ref.Color = LuWandReferenceColor(bitmap, x, y, WandSampleSize());
  TLuWandRegion region;
  if (fMode == luwmGlobal) {
    LuWandMatchAll(bitmap, ref.Color, fTolerance, region);
  } else {
    if (fMode == luwmOutline && compareAlpha && LuWandHasAlpha(*bitmap)) {
      ref.Alpha = true;
      ref.AlphaValue = LuWandAlphaAt(*bitmap, x, y);
    }
    LuWandFillRegion(bitmap, x, y, ref, fTolerance, region);
  }
  // Nothing matched: the selection stays as it was.
  if (region.IsEmpty()) return;
  if (fMaxFilter) LuWandGrow(region);

  TLuVectorizedSelection& polygons = fSelection.SelectionPolygons();
  const int value = fSelection.SelectionValue();
  if (fMode == luwmOutline) {
    const std::vector<TLuPoint> outline = LuWandOutline(region);
    if (outline.empty()) return;
    bool maskOnly = false;
    switch (combine) {
      case luscReplace:
        polygons.Clear();
        mask.Clear();
        polygons.AddBreak(value);
        break;
      case luscAdd:
        maskOnly = fSelection.MaskOnlyAreas();
        polygons.AddBreak(value);
        break;
      case luscSubtract:
        // What stays selected is then described by the mask alone.
        FoldPolygons();
        maskOnly = true;
        polygons.AddBreak(0);
        break;
    }
    for (const TLuPoint& p : outline) polygons.AddPoint(LuClamp(p.X, 0, w), LuClamp(p.Y, 0, h));
    fSelection.RenderSelection();
    fSelection.SelectionEdited(maskOnly);
    return;
  }
  // Region and global fills write the mask alone. The polygons are folded into the mask first
  // also when adding, so that re-rendering them later (a shape finished with Shift) cannot
  // take away what the fill added.
  if (combine == luscReplace) {
    polygons.Clear();
    mask.Clear();
  } else {
    FoldPolygons();
  }
  LuWandWriteMask(region, mask, combine == luscSubtract ? 0 : value);
  fSelection.SelectionEdited(true);
}

}  // namespace lumora
