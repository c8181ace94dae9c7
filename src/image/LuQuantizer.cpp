/*
 * Reduces an image's 24-bit colours to a palette of at most 256 entries and maps pixel rows to
 * palette indices. Rows go first through CollectRow, which gathers exact colours in a hash table
 * until they exceed the limit and fOverflow is set. In that case the rows must pass again through
 * HistogramRow before Build, since the median cut works from the bins alone. Build then fixes the
 * palette and its green-sorted index, and MapRow follows the same fOverflow choice: hash lookup
 * for an exact palette, bin map for a reduced one, with Nearest for colours that neither holds.
 */
#include "image/LuQuantizer.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace lumora {

namespace {

// Bit 24 keeps every key non-zero, black included, because zero marks a free slot in fKeys.
inline uint32_t Key(TRGB c) { return (uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b) | (1u << 24); }
// The product wraps modulo 2^32 and its top 10 bits give a slot from 0 to 1023, so the table needs
// at least that many entries.
inline uint32_t Slot(uint32_t key) { return (key * 2654435761u) >> 22; }  // 10 bits
// Keeps the top six bits of each channel, giving an 18-bit index: (255, 128, 7) becomes 63, 32, 1
// and so bin 260097.
inline uint32_t BinOf(TRGB c) { return uint32_t(c.r >> 2) << 12 | uint32_t(c.g >> 2) << 6 | (c.b >> 2); }

}  // namespace

// The clamp to 256 lets every palette index fit in a byte.
TLuColorQuantizer::TLuColorQuantizer(int maxColors)
    : fMaxColors(std::clamp(maxColors, 1, 256)), fKeys(kHashSize, 0), fIndex(kHashSize, 0)
{
}

int TLuColorQuantizer::FindExact(uint32_t key) const
{
  // Linear probing with wrap-around, which relies on kHashSize being a power of two. Keys are
  // never removed, so a free slot proves the colour absent.
  for (uint32_t s = Slot(key);; s = (s + 1) & (kHashSize - 1)) {
    if (fKeys[s] == key) return fIndex[s];
    if (fKeys[s] == 0) return -1;
  }
}

void TLuColorQuantizer::CollectRow(const TRGB* row, int count)
{
  if (fOverflow || !row) return;
  uint32_t last = 0;
  for (int i = 0; i < count; ++i) {
    const uint32_t key = Key(row[i]);
    // Runs of one colour skip the probe; the initial zero matches no key.
    if (key == last) continue;
    last = key;
    uint32_t s = Slot(key);
    while (fKeys[s] != 0 && fKeys[s] != key) s = (s + 1) & (kHashSize - 1);
    if (fKeys[s] == key) continue;
    // Tested before insertion, so exactly fMaxColors colours still count as exact and one more new
    // colour overflows.
    if (static_cast<int>(fExactColors.size()) == fMaxColors) {
      fOverflow = true;
      return;
    }
    fKeys[s] = key;
    fIndex[s] = static_cast<uint8_t>(fExactColors.size());
    fExactColors.push_back(row[i]);
  }
}

void TLuColorQuantizer::HistogramRow(const TRGB* row, int count)
{
  if (!row) return;
  if (fBinsData.empty()) fBinsData.resize(kBins);
  for (int i = 0; i < count; ++i) {
    TBin& bin = fBinsData[BinOf(row[i])];
    ++bin.n;
    bin.r += row[i].r;
    bin.g += row[i].g;
    bin.b += row[i].b;
  }
}

void TLuColorQuantizer::Build()
{
  fBuilt = true;
  if (!fOverflow) {
    // The order of first appearance must be kept, because fIndex already holds positions in this
    // list.
    fPalette = fExactColors;
    IndexPalette();
    return;
  }
  BuildMedianCut();
}

void TLuColorQuantizer::BuildMedianCut()
{
  struct TEntry {
    uint32_t bin;
    uint8_t c[3];  // 6-bit coordinates r, g, b
    // Sums of the full 8-bit channels, so averages are finer than the 6-bit bin coordinates.
    uint64_t n, sum[3];
  };
  std::vector<TEntry> entries;
  for (uint32_t i = 0; i < fBinsData.size(); ++i) {
    const TBin& b = fBinsData[i];
    if (b.n == 0) continue;
    entries.push_back(TEntry{i, {uint8_t(i >> 12), uint8_t((i >> 6) & 63), uint8_t(i & 63)}, b.n, {b.r, b.g, b.b}});
  }
  fPalette.clear();
  // 0xFFFF marks a bin without pixels; it cannot collide with a palette index, which is at most
  // 255.
  fBinMap.assign(kBins, 0xFFFF);
  if (entries.empty()) return;

  struct TBox {
    size_t begin, end;
    uint64_t n;
    int axis, extent;  // longest axis and its extent
  };
  auto makeBox = [&](size_t begin, size_t end) {
    int lo[3] = {63, 63, 63}, hi[3] = {0, 0, 0};
    uint64_t n = 0;
    for (size_t i = begin; i < end; ++i) {
      n += entries[i].n;
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min<int>(lo[a], entries[i].c[a]);
        hi[a] = std::max<int>(hi[a], entries[i].c[a]);
      }
    }
    TBox box{begin, end, n, 0, hi[0] - lo[0]};
    // The strict comparison settles equal extents in the order red, green, blue.
    for (int a = 1; a < 3; ++a)
      if (hi[a] - lo[a] > box.extent) {
        box.axis = a;
        box.extent = hi[a] - lo[a];
      }
    return box;
  };

  std::vector<TBox> boxes{makeBox(0, entries.size())};
  while (static_cast<int>(boxes.size()) < fMaxColors) {
    // Split the box with the largest population times spread (ties: the earliest box).
    int pick = -1;
    uint64_t best = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      // A single bin cannot be divided. Two or more distinct bins differ on some axis, so a box
      // that passes has an extent of at least 1.
      if (boxes[i].end - boxes[i].begin < 2) continue;
      const uint64_t score = boxes[i].n * uint64_t(boxes[i].extent);
      if (pick < 0 || score > best) {
        pick = static_cast<int>(i);
        best = score;
      }
    }
    if (pick < 0) break;
    // Taken by value, since its bounds are still needed after boxes[pick] is overwritten and
    // push_back may move the vector.
    const TBox box = boxes[pick];
    const int axis = box.axis;
    // Weighted median along the axis: the first coordinate at which half the population is
    // reached (kept below the box's top so that both halves are non-empty).
    uint64_t perCoordinate[64] = {};
    int top = 0;
    for (size_t i = box.begin; i < box.end; ++i) {
      perCoordinate[entries[i].c[axis]] += entries[i].n;
      top = std::max<int>(top, entries[i].c[axis]);
    }
    int cut = 0;
    uint64_t cumulative = 0;
    // With populations 10, 3 and 7 at coordinates 5, 20 and 40, the cut is 5, as 10 * 2 reaches
    // 20. With 10 at 10 and 90 at 40, it stops at 39, leaving the top coordinate for the upper
    // half.
    for (; cut < top - 1; ++cut) {
      cumulative += perCoordinate[cut];
      if (cumulative * 2 >= box.n) break;
    }
    // Reorders entries inside this box's range alone, so the ranges of the other boxes stay valid.
    const size_t split = size_t(std::partition(entries.begin() + box.begin, entries.begin() + box.end,
                                               [axis, cut](const TEntry& e) { return e.c[axis] <= cut; }) -
                                entries.begin());
    boxes[pick] = makeBox(box.begin, split);
    boxes.push_back(makeBox(split, box.end));
  }

  for (const TBox& box : boxes) {
    uint64_t sum[3] = {0, 0, 0};
    for (size_t i = box.begin; i < box.end; ++i)
      for (int a = 0; a < 3; ++a) sum[a] += entries[i].sum[a];
    // Adding half the divisor rounds to nearest: a sum of 7 over 2 pixels gives 4.
    auto mean = [&](int a) { return uint8_t((sum[a] + box.n / 2) / box.n); };
    fPalette.push_back(LuRGB(mean(0), mean(1), mean(2)));
  }
  // Must come before the loop below, because Nearest searches through fByGreen.
  IndexPalette();
  // Every seen bin takes the entry nearest to the bin's mean colour.
  for (const TEntry& e : entries) {
    auto mean = [&](int a) { return int((e.sum[a] + e.n / 2) / e.n); };
    fBinMap[e.bin] = Nearest(mean(0), mean(1), mean(2));
  }
  fBinsData.clear();
  fBinsData.shrink_to_fit();
}

uint8_t TLuColorQuantizer::Nearest(int r, int g, int b) const
{
  // Entries sorted by green: walk outwards from the query's green and stop once the green
  // distance alone exceeds the best match. Ties go to the lowest index, as a full scan would.
  int best = 0;
  int bestDistance = INT32_MAX;
  auto consider = [&](int i) {
    const TRGB& p = fPalette[i];
    const int dr = p.r - r, dg = p.g - g, db = p.b - b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance || (d == bestDistance && i < best)) {
      bestDistance = d;
      best = i;
    }
  };
  const int n = static_cast<int>(fByGreen.size());
  int hi = static_cast<int>(
      std::lower_bound(fByGreen.begin(), fByGreen.end(), g, [this](uint8_t i, int v) { return fPalette[i].g < v; }) -
      fByGreen.begin());
  int lo = hi - 1;
  // Both cursors move away from the query's green, taking the closer side first. With an empty
  // palette the loop is skipped and the result is 0.
  while (lo >= 0 || hi < n) {
    const int dLo = lo >= 0 ? g - fPalette[fByGreen[lo]].g : INT32_MAX;
    const int dHi = hi < n ? fPalette[fByGreen[hi]].g - g : INT32_MAX;
    const int d = std::min(dLo, dHi);
    // Equality must continue, since an entry differing in green alone could still tie and have a
    // lower index.
    if (int64_t(d) * d > bestDistance) break;
    if (dLo <= dHi)
      consider(fByGreen[lo--]);
    else
      consider(fByGreen[hi++]);
  }
  return static_cast<uint8_t>(best);
}

void TLuColorQuantizer::IndexPalette()
{
  fByGreen.resize(fPalette.size());
  for (size_t i = 0; i < fPalette.size(); ++i) fByGreen[i] = static_cast<uint8_t>(i);
  std::stable_sort(fByGreen.begin(), fByGreen.end(),
                   [this](uint8_t a, uint8_t b) { return fPalette[a].g < fPalette[b].g; });
}

void TLuColorQuantizer::MapRow(const TRGB* src, uint8_t* dst, int count) const
{
  if (!src || !dst || count <= 0) return;
  // Before Build, or with no colours gathered, every pixel gets index 0.
  if (!fBuilt || fPalette.empty()) {
    std::fill(dst, dst + count, uint8_t(0));
    return;
  }
  if (!fOverflow) {
    for (int i = 0; i < count; ++i) {
      const int index = FindExact(Key(src[i]));
      // A colour the collection pass never saw (the image changed in between) gets the nearest.
      dst[i] = index >= 0 ? uint8_t(index) : Nearest(src[i].r, src[i].g, src[i].b);
    }
    return;
  }
  for (int i = 0; i < count; ++i) {
    // All colours of a bin share one index, chosen for the bin's mean, even if another entry lies
    // closer to this particular pixel.
    const uint16_t index = fBinMap[BinOf(src[i])];
    dst[i] = index != 0xFFFF ? uint8_t(index) : Nearest(src[i].r, src[i].g, src[i].b);
  }
}

}  // namespace lumora
