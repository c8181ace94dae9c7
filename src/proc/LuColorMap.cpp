// The pixel pass of the colour transfer: every pixel is mapped through the lattice by trilinear
// interpolation. Each lerp a + (b - a) * t of single-precision operands is evaluated in double
// and its result rounded to single precision before it is used further; the last one, along
// red, is kept in double, the extended precision the rounding to a byte is taken from. Every
// kernel here performs exactly these operations on exactly these operands, or (the final table)
// estimates them and performs them where the estimate comes near a rounding boundary, so all of
// them give the same bytes; they differ only in how much of the work is shared between pixels.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define LUMORA_AVX_COLOR_MAP 1
#endif

#include "common/LuParallel.h"
#include "image/LuBitmap.h"
#include "proc/LuColorTransfer.h"

namespace lumora::detail {

namespace {

inline float LerpToFloat(float a, float b, float t)
{
  return static_cast<float>(double(a) + (double(b) - double(a)) * double(t));
}

inline uint8_t RoundToByte(double v)
{
  const int64_t out = LuRound(v);
  return static_cast<uint8_t>(out < 0 ? 0 : out > 255 ? 255 : out);
}

// ---- tables

// The lattice with each node padded to four floats (R, G, B, 0), so that a node loads as one
// vector, and the offset of each channel value's lower node per channel, so that a pixel's node
// is the sum of three lookups.
constexpr int NodeFloats = 4;
constexpr int NodeStrideB = NodeFloats, NodeStrideG = 33 * NodeFloats, NodeStrideR = 1089 * NodeFloats;

// The stage table: for red node rn (0..32), green byte g and blue byte b, the result of the blue
// and the green lerps, c0 of the pixels whose lower red node is rn and c1 of those whose upper
// one it is. Entries hold the channels in the pixel's byte order (B, G, R); one float of padding
// at the end lets the last entry load as four floats.
constexpr int64_t StageEntryFloats = 3;
constexpr int64_t StageRowFloats = 256 * StageEntryFloats;  // one green byte
constexpr int64_t StagePlaneFloats = 256 * StageRowFloats;  // one red node
constexpr int64_t StageFloats = CubeSize * StagePlaneFloats + 1;
// The blue lerps of every (red node, green node, blue byte), in the same entry layout.
constexpr int64_t BlueFloats = int64_t(CubeSize) * CubeSize * StageRowFloats;

// The width of the strips a band is mapped in when several threads share the pass.
constexpr int StripColumns = 512;

// Below this many pixels building the stage table (6.5 million lerps) costs more than it saves.
constexpr int64_t StageMinPixels = int64_t(1) << 20;
// Below this many pixels the blue lerps the final table starts from (837,000) cost more than
// the table saves.
constexpr int64_t FinalMinPixels = int64_t(1) << 17;

// What a table was built from: the lattice and the cells, Valid once the table is complete.
struct TTableInputs {
  std::vector<float> Cube;
  CellTables Cells;
  bool Valid = false;
  bool Are(const float* cube, const CellTables& cells) const
  {
    return Valid && std::memcmp(Cube.data(), cube, sizeof(float) * CubeFloats) == 0 && Cells.Index == cells.Index &&
           std::memcmp(Cells.Fraction.data(), cells.Fraction.data(), sizeof cells.Fraction) == 0;
  }
  void Set(const float* cube, const CellTables& cells)
  {
    Cube.assign(cube, cube + CubeFloats);
    Cells = cells;
    Valid = true;
  }
};

// A table's block, kept for the next pass when this one ends, together with what it was built
// from: a fresh block of megabytes costs thousands of page faults, and a pass over the same
// lattice (the same match again) finds the table already built. One block of each kind is
// kept; a pass that finds none (the first, or one beside another) makes its own. TBlock has
// Storage(), true once it holds its memory, and Inputs, a TTableInputs.
template <class TBlock>
class TKeptBlock {
public:
  TKeptBlock() = default;
  TKeptBlock(const TKeptBlock&) = delete;
  TKeptBlock& operator=(const TKeptBlock&) = delete;
  ~TKeptBlock()
  {
    if (!fBlock.Storage()) return;
    std::lock_guard<std::mutex> lock(SpareLock());
    if (!Spare().Storage()) Spare() = std::move(fBlock);
  }

protected:
  // The kept block, if there is one (else an empty one).
  void TakeKept()
  {
    std::lock_guard<std::mutex> lock(SpareLock());
    fBlock = std::move(Spare());
  }
  TBlock fBlock;

private:
  static std::mutex& SpareLock()
  {
    static std::mutex lock;
    return lock;
  }
  static TBlock& Spare()
  {
    static TBlock spare;
    return spare;
  }
};

struct TStageBlock {
  std::unique_ptr<float[]> Data, Blue;
  TTableInputs Inputs;
  bool Storage() const { return Data != nullptr; }
};

// The stage table's storage (26 MB, with the blue lerps it is built from).
class TStageBuffer : public TKeptBlock<TStageBlock> {
public:
  // The block for a table of Cube and Cells; true when it already holds that table.
  bool Take(const float* cube, const CellTables& cells)
  {
    TakeKept();
    if (!fBlock.Storage()) {
      fBlock.Data = std::make_unique_for_overwrite<float[]>(StageFloats);
      fBlock.Blue = std::make_unique_for_overwrite<float[]>(BlueFloats);
    } else if (fBlock.Inputs.Are(cube, cells)) {
      return true;
    }
    fBlock.Inputs.Valid = false;
    return false;
  }
  // Records that the block now holds the table of Cube and Cells.
  void Built(const float* cube, const CellTables& cells) { fBlock.Inputs.Set(cube, cells); }
  float* Get() const { return fBlock.Data.get(); }
  // Room for the blue lerps the table is built from.
  float* Blue() const { return fBlock.Blue.get(); }
};

// The final table: for every colour (its bytes read as the number B | G << 8 | R << 16) four
// bytes, the result's B, G, R in the pixel's byte order and the generation the entry was built
// in. Entries are built in pieces of 32 blue bytes, each the first time a pixel of the pass needs
// it, from four rows of blue lerps, so a pass builds only the pieces its colours use; another
// lattice (or other cells) starts a new generation, which makes every entry unbuilt. The block
// (64 MB, whose pages the system provides as pieces are first written, with the blue lerps) is
// kept for the next pass, as the stage table's is.
constexpr int FinalPieceEntries = 32;
constexpr int FinalPieces = (1 << 24) / FinalPieceEntries;
constexpr size_t FinalBytes = size_t(1) << 26;

void BuildBlueRows(const float* cube, const CellTables& cells, float* blue);

// The table's accesses are spread over 64 MB: with 2 MB pages they need far fewer address
// translations. A request the system may ignore.
inline void AskForLargePages([[maybe_unused]] void* block, [[maybe_unused]] size_t bytes)
{
#ifdef __linux__
  constexpr uintptr_t large = uintptr_t(2) << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + large - 1) & ~(large - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(large - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

struct TFinalBlock {
  struct TFree {
    void operator()(uint32_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint32_t[], TFree> Table;
  std::unique_ptr<std::atomic<uint8_t>[]> Claimed, Ready;
  std::unique_ptr<float[]> Blue;
  TTableInputs Inputs;
  uint8_t Gen = 0;
  bool Storage() const { return Table != nullptr; }
};

class TFinalBuffer : public TKeptBlock<TFinalBlock> {
public:
  // The block for the entries of Cube and Cells: the kept one, whose built entries stay valid
  // when it was last used with the same lattice and cells, or a new one; false when there is no
  // memory for a new one.
  bool Take(const float* cube, const CellTables& cells)
  {
    TakeKept();
    if (!fBlock.Storage()) {
      // Zero, that is unbuilt, without writing it now.
      fBlock.Table.reset(static_cast<uint32_t*>(std::calloc(FinalBytes, 1)));
      if (!fBlock.Table) return false;
      AskForLargePages(fBlock.Table.get(), FinalBytes);
      fBlock.Claimed = std::make_unique<std::atomic<uint8_t>[]>(FinalPieces);
      fBlock.Ready = std::make_unique<std::atomic<uint8_t>[]>(FinalPieces);
      fBlock.Blue = std::make_unique_for_overwrite<float[]>(BlueFloats);
    } else if (fBlock.Inputs.Are(cube, cells)) {
      return true;
    }
    if (++fBlock.Gen == 0) {
      std::memset(fBlock.Table.get(), 0, FinalBytes);
      for (int piece = 0; piece < FinalPieces; ++piece) {
        fBlock.Claimed[piece].store(0, std::memory_order_relaxed);
        fBlock.Ready[piece].store(0, std::memory_order_relaxed);
      }
      fBlock.Gen = 1;
    }
    fBlock.Inputs.Valid = false;  // until the blue lerps are complete
    BuildBlueRows(cube, cells, fBlock.Blue.get());
    fBlock.Inputs.Set(cube, cells);
    return true;
  }
  uint32_t* Table() const { return fBlock.Table.get(); }
  uint8_t Gen() const { return fBlock.Gen; }
  // Whether Colour's entry is one of this generation's.
  bool Built(uint32_t colour) const { return fBlock.Table[colour] >> 24 == fBlock.Gen; }
  const float* Blue() const { return fBlock.Blue.get(); }
  const CellTables& Cells() const { return fBlock.Inputs.Cells; }
  // For a pass on several threads: the generation in which a thread took piece Piece to build,
  // and the one in which it finished it. Entries are read only after their piece's Ready shows
  // the table's generation, so no entry is read while it is being written.
  std::atomic<uint8_t>& Claimed(int piece) const { return fBlock.Claimed[piece]; }
  std::atomic<uint8_t>& Ready(int piece) const { return fBlock.Ready[piece]; }
};

struct TMapTables {
  std::vector<float> Nodes;
  std::array<int32_t, 256> OffsetR{}, OffsetG{}, OffsetB{};
  std::array<double, 256> Fraction{};  // the single-precision fractions, widened exactly
  TStageBuffer Stage;
  std::array<const float*, 256> StagePlaneR{};  // the red byte's lower plane
  TFinalBuffer Final;
};

void PrepareNodes(TMapTables& t, const float* cube, const CellTables& cells)
{
  constexpr size_t nodes = size_t(CubeSize) * CubeSize * CubeSize;
  t.Nodes.assign(nodes * NodeFloats, 0.0f);
  for (size_t node = 0; node < nodes; ++node)
    for (int c = 0; c < 3; ++c) t.Nodes[node * NodeFloats + c] = cube[node * 3 + c];
  for (int v = 0; v < 256; ++v) {
    t.OffsetR[v] = cells.Index[v] * NodeStrideR;
    t.OffsetG[v] = cells.Index[v] * NodeStrideG;
    t.OffsetB[v] = cells.Index[v] * NodeStrideB;
    t.Fraction[v] = cells.Fraction[v];
  }
}

bool HasAvx();

// Count stage rows from one pair of blue rows: row k of Out (rows StageRowFloats apart) holds
// LerpToFloat(A[i], B[i], T[k]) for every i.
void LerpRowsPortable(const float* __restrict a, const float* __restrict b, const float* t, int count,
                      float* __restrict out)
{
  for (int k = 0; k < count; ++k, out += StageRowFloats) {
    const double tk = t[k];
    for (int i = 0; i < StageRowFloats; ++i)
      out[i] = static_cast<float>(double(a[i]) + (double(b[i]) - double(a[i])) * tk);
  }
}

#ifdef LUMORA_AVX_COLOR_MAP
// The same four lerps at a time (the row length is a multiple of four); no fused multiply-add.
// The pair's values and differences are widened once for all rows. The 26 MB table is written
// with streaming stores, which skip reading each line before it is written (they need 16-byte
// alignment, which the block from operator new and the 3072-byte rows give); StoreFence orders
// them before the table is read.
[[gnu::target("avx")]] void LerpRowsAvx(const float* __restrict a, const float* __restrict b, const float* t, int count,
                                        float* __restrict out)
{
  alignas(32) double base[StageRowFloats], step[StageRowFloats];
  for (int i = 0; i < StageRowFloats; i += 4) {
    const __m256d da = _mm256_cvtps_pd(_mm_loadu_ps(a + i)), db = _mm256_cvtps_pd(_mm_loadu_ps(b + i));
    _mm256_store_pd(base + i, da);
    _mm256_store_pd(step + i, _mm256_sub_pd(db, da));
  }
  for (int k = 0; k < count; ++k, out += StageRowFloats) {
    const __m256d tk = _mm256_set1_pd(t[k]);
    for (int i = 0; i < StageRowFloats; i += 4) {
      const __m256d v = _mm256_add_pd(_mm256_load_pd(base + i), _mm256_mul_pd(_mm256_load_pd(step + i), tk));
      _mm_stream_ps(out + i, _mm256_cvtpd_ps(v));
    }
  }
}
#endif

// One row of blue lerps: for each blue byte, the lerp between the row's two nodes of the byte's
// cell, the channels reversed into byte order.
void BlueRowPortable(const float* row, const CellTables& cells, float* __restrict out)
{
  for (int b = 0; b < 256; ++b) {
    const float* n0 = row + cells.Index[b] * 3;
    const float* n1 = n0 + CubeStrideB;
    const float fb = cells.Fraction[b];
    for (int c = 0; c < 3; ++c) out[b * 3 + 2 - c] = LerpToFloat(n0[c], n1[c], fb);
  }
}

#ifdef LUMORA_AVX_COLOR_MAP
// The same three lerps at a time. Nodes load as three floats (a masked load: the row's last node
// may end the lattice); each entry is written with a four-float store whose last float the next
// entry overwrites, except for the row's last entry, which gets exactly three.
[[gnu::target("avx")]] void BlueRowAvx(const float* row, const CellTables& cells, float* __restrict out)
{
  const __m128i three = _mm_setr_epi32(-1, -1, -1, 0);
  for (int b = 0; b < 256; ++b) {
    const float* n0 = row + cells.Index[b] * 3;
    const __m256d d0 = _mm256_cvtps_pd(_mm_maskload_ps(n0, three));
    const __m256d d1 = _mm256_cvtps_pd(_mm_maskload_ps(n0 + CubeStrideB, three));
    const __m256d v = _mm256_add_pd(d0, _mm256_mul_pd(_mm256_sub_pd(d1, d0), _mm256_set1_pd(cells.Fraction[b])));
    const __m128 bgr = _mm_permute_ps(_mm256_cvtpd_ps(v), _MM_SHUFFLE(3, 0, 1, 2));
    if (b < 255) {
      _mm_storeu_ps(out + b * 3, bgr);
    } else {
      _mm_storel_pi(reinterpret_cast<__m64*>(out + b * 3), bgr);
      _mm_store_ss(out + b * 3 + 2, _mm_movehl_ps(bgr, bgr));
    }
  }
}
#endif

void BlueRow(const float* row, const CellTables& cells, float* out)
{
#ifdef LUMORA_AVX_COLOR_MAP
  if (HasAvx()) return BlueRowAvx(row, cells, out);
#endif
  BlueRowPortable(row, cells, out);
}

void StoreFence()
{
#ifdef LUMORA_AVX_COLOR_MAP
  _mm_sfence();
#endif
}

void LerpRows(const float* a, const float* b, const float* t, int count, float* out)
{
#ifdef LUMORA_AVX_COLOR_MAP
  if (HasAvx() && reinterpret_cast<uintptr_t>(out) % 16 == 0) return LerpRowsAvx(a, b, t, count, out);
#endif
  LerpRowsPortable(a, b, t, count, out);
}

// The blue lerps of every (red node, green node, blue byte), a row of blue bytes for each pair of
// nodes, in parallel.
void BuildBlueRows(const float* cube, const CellTables& cells, float* blue)
{
  constexpr int blueRows = CubeSize * CubeSize;
  LuParallelRows(blueRows, int64_t(blueRows) * 256, true, [&](int first, int end) {
    for (int row = first; row < end; ++row) BlueRow(cube + row * CubeStrideG, cells, blue + row * StageRowFloats);
  });
}

// Built in two parallel steps of small, even pieces: the blue lerps of every (red node, green
// node), then the green lerps of every (red node, green byte) from them.
void PrepareStage(TMapTables& t, const float* cube, const CellTables& cells)
{
  const bool built = t.Stage.Take(cube, cells);
  float* stage = t.Stage.Get();
  for (int v = 0; v < 256; ++v) {
    t.StagePlaneR[v] = stage + size_t(cells.Index[v]) * StagePlaneFloats;
    t.Fraction[v] = cells.Fraction[v];
  }
  if (built) return;
  stage[StageFloats - 1] = 0;
  float* blue = t.Stage.Blue();
  BuildBlueRows(cube, cells, blue);
  // Runs of consecutive green bytes in the same cell share their two rows of blue lerps.
  std::array<int, 257> runStart{};
  int runs = 0;
  for (int g = 0; g < 256; ++g)
    if (g == 0 || cells.Index[g] != cells.Index[g - 1]) runStart[runs++] = g;
  runStart[runs] = 256;
  LuParallelRows(CubeSize * runs, int64_t(CubeSize) * 256 * 256, true, [&](int first, int end) {
    for (int piece = first; piece < end; ++piece) {
      const int rn = piece / runs, g0 = runStart[piece % runs], g1 = runStart[piece % runs + 1];
      const float* lower = blue + (rn * CubeSize + cells.Index[g0]) * StageRowFloats;
      LerpRows(lower, lower + StageRowFloats, cells.Fraction.data() + g0, g1 - g0,
               stage + (int64_t(rn) * 256 + g0) * StageRowFloats);
    }
    StoreFence();
  });
  t.Stage.Built(cube, cells);
}

// ---- portable kernels

// The reference: bytes R, G, B of the pixel whose lower node is N, packed low to high.
inline uint32_t InterpolateNode(const float* n, float fr, float fg, float fb)
{
  const float* r = n + NodeStrideR;
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const float c00 = LerpToFloat(n[c], n[NodeStrideB + c], fb);
    const float c01 = LerpToFloat(n[NodeStrideG + c], n[NodeStrideG + NodeStrideB + c], fb);
    const float c10 = LerpToFloat(r[c], r[NodeStrideB + c], fb);
    const float c11 = LerpToFloat(r[NodeStrideG + c], r[NodeStrideG + NodeStrideB + c], fb);
    const float c0 = LerpToFloat(c00, c01, fg);
    const float c1 = LerpToFloat(c10, c11, fg);
    out |= uint32_t(RoundToByte(double(c0) + (double(c1) - double(c0)) * double(fr))) << (8 * c);
  }
  return out;
}

// Maps columns First..Last of a row of blue, green, red (and an untouched fourth) bytes.
template <int BytesPerPixel>
void MapRowPortable(uint8_t* row, int first, int last, const TMapTables& t)
{
  uint8_t* p = row + int64_t(first) * BytesPerPixel;
  for (int x = first; x <= last; ++x, p += BytesPerPixel) {
    const uint8_t red = p[2], green = p[1], blue = p[0];
    const float* n = t.Nodes.data() + (t.OffsetR[red] + t.OffsetG[green] + t.OffsetB[blue]);
    const uint32_t rgb = InterpolateNode(n, float(t.Fraction[red]), float(t.Fraction[green]), float(t.Fraction[blue]));
    p[2] = static_cast<uint8_t>(rgb);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[0] = static_cast<uint8_t>(rgb >> 16);
  }
}

template <int BytesPerPixel>
void MapRowStage(uint8_t* row, int first, int last, const TMapTables& t)
{
  uint8_t* p = row + int64_t(first) * BytesPerPixel;
  for (int x = first; x <= last; ++x, p += BytesPerPixel) {
    const uint8_t red = p[2];
    const float* c0 = t.StagePlaneR[red] + (p[1] * StageRowFloats + p[0] * StageEntryFloats);
    const float* c1 = c0 + StagePlaneFloats;
    const double fr = t.Fraction[red];
    for (int c = 0; c < 3; ++c) p[c] = RoundToByte(double(c0[c]) + (double(c1[c]) - double(c0[c])) * fr);
  }
}

// ---- AVX kernels

#ifdef LUMORA_AVX_COLOR_MAP

// The same operations with three channels in one register, for processors with AVX (chosen at
// run time): lane for lane what the portable kernels do, so the bytes are identical. AVX alone
// brings no fused multiply-add, so nothing is contracted. The conversion to integers rounds in
// the current mode, half to even by default (as LuRound does); the two saturating packs are the
// clamp to 0..255 (cube values lie in [0, 255], far inside the 32-bit range).
#define LU_AVX [[gnu::target("avx"), gnu::always_inline]] inline

LU_AVX __m256d LoadNodeAvx(const float* n) { return _mm256_cvtps_pd(_mm_loadu_ps(n)); }

LU_AVX __m256d LerpAvx(__m256d a, __m256d b, __m256d t)
{
  return _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), t));
}

LU_AVX __m256d LerpToFloatAvx(__m256d a, __m256d b, __m256d t)
{
  return _mm256_cvtps_pd(_mm256_cvtpd_ps(LerpAvx(a, b, t)));
}

// Lanes 0..2 of V rounded and clamped to bytes 0..2 of the result.
LU_AVX uint32_t PackBytesAvx(__m256d v)
{
  const __m128i i = _mm256_cvtpd_epi32(v);
  const __m128i words = _mm_packs_epi32(i, i);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
}

LU_AVX uint32_t InterpolateNodeAvx(const float* n, double fr, double fg, double fb)
{
  const __m256d tb = _mm256_set1_pd(fb), tg = _mm256_set1_pd(fg), tr = _mm256_set1_pd(fr);
  const float* r = n + NodeStrideR;
  const __m256d c00 = LerpToFloatAvx(LoadNodeAvx(n), LoadNodeAvx(n + NodeStrideB), tb);
  const __m256d c01 = LerpToFloatAvx(LoadNodeAvx(n + NodeStrideG), LoadNodeAvx(n + NodeStrideG + NodeStrideB), tb);
  const __m256d c10 = LerpToFloatAvx(LoadNodeAvx(r), LoadNodeAvx(r + NodeStrideB), tb);
  const __m256d c11 = LerpToFloatAvx(LoadNodeAvx(r + NodeStrideG), LoadNodeAvx(r + NodeStrideG + NodeStrideB), tb);
  const __m256d c0 = LerpToFloatAvx(c00, c01, tg);
  const __m256d c1 = LerpToFloatAvx(c10, c11, tg);
  return PackBytesAvx(LerpAvx(c0, c1, tr));
}

template <int BytesPerPixel>
[[gnu::target("avx")]] void MapRowVector(uint8_t* row, int first, int last, const TMapTables& t)
{
  uint8_t* p = row + int64_t(first) * BytesPerPixel;
  for (int x = first; x <= last; ++x, p += BytesPerPixel) {
    const uint8_t red = p[2], green = p[1], blue = p[0];
    const float* n = t.Nodes.data() + (t.OffsetR[red] + t.OffsetG[green] + t.OffsetB[blue]);
    const uint32_t rgb = InterpolateNodeAvx(n, t.Fraction[red], t.Fraction[green], t.Fraction[blue]);
    p[2] = static_cast<uint8_t>(rgb);
    p[1] = static_cast<uint8_t>(rgb >> 8);
    p[0] = static_cast<uint8_t>(rgb >> 16);
  }
}

// How close to a rounding boundary a piece's single-precision estimate may come. Each of its
// lerps fma(b - a, t, a) has two roundings of values below 256, each off by at most 2^-17, and
// the blue lerps it starts from are exact. So its green lerps lie within 2^-16 of the exact
// lerps of their operands, and within 3 * 2^-17 of the single-precision green lerps the bytes
// are defined by (themselves rounded); its red lerp then lies within 5 * 2^-17 of the
// double-precision red lerp (whose own error is below 2^-44). An estimate at least 2^-13 from
// every half-integer therefore rounds to the same integer.
constexpr float CheckedSlack = 1.0f / 8192;

// Builds piece Piece of the final table: the 32 entries from colour Piece * 32 on, 32 values a
// step (their 96 floats in a row of blue lerps are their channels in order). The green and red
// lerps are estimated in single precision and the red one rounded by adding and taking away
// 1.5 * 2^23; a group of eight values whose estimate comes within CheckedSlack of a
// half-integer is computed again the exact way, lerp by lerp in double precision.
[[gnu::target("avx2,fma")]] void BuildFinalPiece(const TMapTables& t, int piece)
{
  const CellTables& cells = t.Final.Cells();
  constexpr int perRow = 256 / FinalPieceEntries;
  const int r = piece / perRow >> 8, g = piece / perRow & 255, firstBlue = piece % perRow * FinalPieceEntries;
  const float* a =
      t.Final.Blue() + (cells.Index[r] * CubeSize + cells.Index[g]) * StageRowFloats + firstBlue * StageEntryFloats;
  const float* b = a + StageRowFloats;
  const float* c = a + CubeSize * StageRowFloats;
  const float* d = c + StageRowFloats;
  const float fg = cells.Fraction[g], fr = cells.Fraction[r];
  const __m256 tg = _mm256_set1_ps(fg), tr = _mm256_set1_ps(fr);
  const __m256 magic = _mm256_set1_ps(12582912.0f);
  const __m256 limit = _mm256_set1_ps(0.5f - CheckedSlack);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  // The 96 bytes B, G, R of the piece's entries, then spread to four bytes each with the generation.
  constexpr int floats = FinalPieceEntries * StageEntryFloats;
  alignas(32) uint8_t packed[floats + 32];
  for (int j = 0; j < floats; j += 32) {
    __m256i ints[4];
    for (int k = 0; k < 4; ++k) {
      const int i = j + 8 * k;
      const __m256 va = _mm256_loadu_ps(a + i), vc = _mm256_loadu_ps(c + i);
      const __m256 c0 = _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(b + i), va), tg, va);
      const __m256 c1 = _mm256_fmadd_ps(_mm256_sub_ps(_mm256_loadu_ps(d + i), vc), tg, vc);
      const __m256 v = _mm256_fmadd_ps(_mm256_sub_ps(c1, c0), tr, c0);
      const __m256 rounded = _mm256_sub_ps(_mm256_add_ps(v, magic), magic);
      const __m256 off = _mm256_and_ps(_mm256_sub_ps(v, rounded), magnitude);
      if (_mm256_movemask_ps(_mm256_cmp_ps(off, limit, _CMP_GT_OQ)) == 0) {
        ints[k] = _mm256_cvtps_epi32(rounded);
        continue;
      }
      alignas(32) int32_t exact[8];
      for (int e = 0; e < 8; ++e) {
        const float c0e = LerpToFloat(a[i + e], b[i + e], fg), c1e = LerpToFloat(c[i + e], d[i + e], fg);
        exact[e] = RoundToByte(double(c0e) + (double(c1e) - double(c0e)) * double(fr));
      }
      ints[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(exact));
    }
    // The packs work within each half; the permute puts the four groups' bytes back in order.
    const __m256i words01 = _mm256_packus_epi32(ints[0], ints[1]), words23 = _mm256_packus_epi32(ints[2], ints[3]);
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words01, words23), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    _mm256_store_si256(reinterpret_cast<__m256i*>(packed + j), bytes);
  }
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i gen = _mm_set1_epi32(int32_t(uint32_t(t.Final.Gen()) << 24));
  uint32_t* out = t.Final.Table() + size_t(piece) * FinalPieceEntries;
  for (int e = 0; e < FinalPieceEntries; e += 4)
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + e),
        _mm_or_si128(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(packed + e * 3)), spread), gen));
}

// The piece of Colour's entry built, unless the entry is this generation's.
inline void EnsureFinalPiece(const TMapTables& t, uint32_t colour)
{
  if (!t.Final.Built(colour)) BuildFinalPiece(t, int(colour / FinalPieceEntries));
}

// The pieces of four colours built where they are not yet (once in a while: out of the loop).
[[gnu::noinline]] void EnsureFinalPieces(const TMapTables& t, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
  for (uint32_t c : {c0, c1, c2, c3}) EnsureFinalPiece(t, c);
}

// The same for a pass on several threads: a piece not ready is built here if no other thread has
// taken it, otherwise waited for (a piece takes well under a microsecond).
[[gnu::noinline]] void EnsureFinalPiecesShared(const TMapTables& t, uint32_t c0, uint32_t c1, uint32_t c2, uint32_t c3)
{
  const uint8_t gen = t.Final.Gen();
  for (uint32_t c : {c0, c1, c2, c3}) {
    const int piece = int(c / FinalPieceEntries);
    std::atomic<uint8_t>& ready = t.Final.Ready(piece);
    if (ready.load(std::memory_order_acquire) == gen) continue;
    if (t.Final.Claimed(piece).exchange(gen, std::memory_order_acq_rel) != gen) {
      BuildFinalPiece(t, piece);
      ready.store(gen, std::memory_order_release);
    } else {
      while (ready.load(std::memory_order_acquire) != gen) _mm_pause();
    }
  }
}

// The pixel's bytes B, G, R as one number (its fourth byte, or the next pixel's first, read and
// dropped).
inline uint32_t Colour(const uint8_t* p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v & 0x00FFFFFF;
}

// Four pixels a step: each pixel's colour as a 32-bit number (B | G << 8 | R << 16) is the index
// of its entry. When an entry's generation is not the table's, the pieces of the step's pixels
// are built where they are not yet, and the step is read again. Shared (a pass on several
// threads): the pieces' Ready flags are checked before their entries are read.
template <int BytesPerPixel, bool Shared>
[[gnu::target("avx2,fma")]] void MapRowFinal(uint8_t* row, int first, int last, const TMapTables& t)
{
  const uint32_t* table = t.Final.Table();
  const __m128i gen = _mm_set1_epi32(int32_t(uint32_t(t.Final.Gen()) << 24));
  const __m128i entryOrder = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m128i low3 = _mm_set1_epi32(0x00FFFFFF);
  uint8_t* p = row + int64_t(first) * BytesPerPixel;
  int x = first;
  // Three-byte pixels are read four bytes at a time: a step needs a pixel after it.
  for (; x + (BytesPerPixel == 3 ? 4 : 3) <= last; x += 4, p += 4 * BytesPerPixel) {
    const uint32_t c0 = Colour(p), c1 = Colour(p + BytesPerPixel), c2 = Colour(p + 2 * BytesPerPixel),
                   c3 = Colour(p + 3 * BytesPerPixel);
    __m128i e;
    if constexpr (Shared) {
      const uint8_t g = t.Final.Gen();
      // One test for the four, without a branch for each.
      auto ready = [&t, g](uint32_t c) {
        return int(t.Final.Ready(int(c / FinalPieceEntries)).load(std::memory_order_acquire) == g);
      };
      if ((ready(c0) & ready(c1) & ready(c2) & ready(c3)) == 0) [[unlikely]]
        EnsureFinalPiecesShared(t, c0, c1, c2, c3);
      e = _mm_setr_epi32(int32_t(table[c0]), int32_t(table[c1]), int32_t(table[c2]), int32_t(table[c3]));
    } else {
      e = _mm_setr_epi32(int32_t(table[c0]), int32_t(table[c1]), int32_t(table[c2]), int32_t(table[c3]));
      if ((_mm_movemask_epi8(_mm_cmpeq_epi8(e, gen)) & 0x8888) != 0x8888) [[unlikely]] {
        EnsureFinalPieces(t, c0, c1, c2, c3);
        e = _mm_setr_epi32(int32_t(table[c0]), int32_t(table[c1]), int32_t(table[c2]), int32_t(table[c3]));
      }
    }
    if constexpr (BytesPerPixel == 3) {
      const __m128i bytes = _mm_shuffle_epi8(e, entryOrder);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
      const int32_t tail = _mm_extract_epi32(bytes, 2);
      std::memcpy(p + 8, &tail, 4);
    } else {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(_mm_andnot_si128(low3, in), _mm_and_si128(e, low3)));
    }
  }
  for (; x <= last; ++x, p += BytesPerPixel) {
    const uint32_t colour = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    if constexpr (Shared)
      EnsureFinalPiecesShared(t, colour, colour, colour, colour);
    else
      EnsureFinalPiece(t, colour);
    const uint32_t e = table[colour];
    p[0] = static_cast<uint8_t>(e);
    p[1] = static_cast<uint8_t>(e >> 8);
    p[2] = static_cast<uint8_t>(e >> 16);
  }
}

#undef LU_AVX

bool HasAvx()
{
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}

bool HasAvx2Fma()
{
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}
#else
bool HasAvx() { return false; }
bool HasAvx2Fma() { return false; }
#endif

bool Available(TMapKernel k)
{
  switch (k) {
    case TMapKernel::Vector: return HasAvx();
    case TMapKernel::FinalTable: return HasAvx2Fma();
    default: return true;
  }
}

using TRowKernel = void (*)(uint8_t* row, int first, int last, const TMapTables& t);

// Shared: the row kernel of a pass on several threads.
template <int BytesPerPixel>
TRowKernel RowKernel(TMapKernel k, bool shared)
{
  switch (k) {
#ifdef LUMORA_AVX_COLOR_MAP
    case TMapKernel::Vector: return MapRowVector<BytesPerPixel>;
    case TMapKernel::FinalTable: return shared ? MapRowFinal<BytesPerPixel, true> : MapRowFinal<BytesPerPixel, false>;
#endif
    case TMapKernel::StageTable: return MapRowStage<BytesPerPixel>;
    default: return MapRowPortable<BytesPerPixel>;
  }
}

bool UsesStage(TMapKernel k) { return k == TMapKernel::StageTable; }

}  // namespace

std::vector<TMapKernel> AvailableMapKernels()
{
  std::vector<TMapKernel> out;
  for (TMapKernel k : {TMapKernel::Portable, TMapKernel::Vector, TMapKernel::StageTable, TMapKernel::FinalTable})
    if (Available(k)) out.push_back(k);
  return out;
}

const char* MapKernelName(TMapKernel kernel)
{
  switch (kernel) {
    case TMapKernel::Auto: return "auto";
    case TMapKernel::Portable: return "portable";
    case TMapKernel::Vector: return "vector";
    case TMapKernel::StageTable: return "stage table";
    case TMapKernel::FinalTable: return "final table";
  }
  return "?";
}

void MapPixels(TLuBitmap& target, const float* cube, const CellTables& cells, int x1, int y1, int x2, int y2,
               const TLuProgressEvent& progress, TLuObject* sender, TMapKernel kernel)
{
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  const int lastCol = std::min(x2, target.Width()) - 1;
  const int lastRow = std::min(y2, target.Height()) - 1;
  const TLuPixelFormat format = target.PixelFormat();
  if (lastRow < y1 || (format != lu24RGB && format != lu32RGB)) return;
  const int rows = lastRow - y1 + 1;
  const int64_t pixels = lastCol >= x1 ? int64_t(rows) * (lastCol - x1 + 1) : 0;

  // A file-backed bitmap gives one row address at a time, valid until the next Scanline call:
  // such a bitmap is mapped on this thread alone.
  const bool stable = target.HasStableRows();
  const bool parallel = stable && LuParallelThreadCount(pixels) > 1;
  if (kernel == TMapKernel::Auto) {
    if (pixels >= FinalMinPixels && HasAvx2Fma())
      kernel = TMapKernel::FinalTable;
    else if (pixels >= StageMinPixels)
      kernel = TMapKernel::StageTable;
    else
      kernel = HasAvx() ? TMapKernel::Vector : TMapKernel::Portable;
  }
  if (!Available(kernel)) kernel = TMapKernel::Portable;

  TMapTables tables;
  if (pixels > 0) {
    // Without memory for the final table the lattice serves directly.
    if (kernel == TMapKernel::FinalTable && !tables.Final.Take(cube, cells)) kernel = TMapKernel::Vector;
    if (UsesStage(kernel))
      PrepareStage(tables, cube, cells);
    else if (kernel != TMapKernel::FinalTable)
      PrepareNodes(tables, cube, cells);
  }
  // With several threads at once, each band goes in strips of StripColumns columns down all its
  // rows: neighbouring rows mostly read the same table entries, and a strip's entries stay in the
  // thread's own cache rather than competing for the shared one. One thread goes row by row.
  const TRowKernel mapRow = format == lu32RGB ? RowKernel<4>(kernel, parallel) : RowKernel<3>(kernel, parallel);
  auto mapRows = [&](int first, int end) {
    if (pixels == 0) return;
    LuParallelRows(end - first, int64_t(end - first) * (lastCol - x1 + 1), parallel, [&](int a, int b) {
      const int step = parallel ? StripColumns : lastCol - x1 + 1;
      for (int sx = x1; sx <= lastCol; sx += step) {
        const int ex = std::min(lastCol, sx + step - 1);
        for (int y = y1 + first + a; y < y1 + first + b; ++y)
          if (uint8_t* row = target.Scanline(y)) mapRow(row, sx, ex, tables);
      }
    });
  };

  // Progress after the k-th row is Trunc(k * 100 / (rows + 0.5)), reported when it changes.
  // Rows go in chunks of several bands; after each chunk the percentages of its rows are
  // reported in order, so the calls are those of a row-by-row pass.
  const double per = 100 / (rows + 0.5);
  int lastPercent = -1;
  auto reportRows = [&](int first, int end) {
    if (!progress) return;
    for (int k = first + 1; k <= end; ++k) {
      const int percent = static_cast<int>(LuTrunc(k * per));
      if (percent != lastPercent) {
        lastPercent = percent;
        progress(sender, percent);
      }
    }
  };
  int chunkRows = 1;
  if (parallel) {
    // Up to sixteen progress bursts of 16 million pixels or more: each chunk is a round of
    // thread starts and a wait for the slowest band, and a pass of a few dozen milliseconds
    // needs no progress in between.
    const int chunks = progress ? static_cast<int>(std::clamp<int64_t>(pixels >> 24, 1, 16)) : 1;
    chunkRows = std::max(1, rows / chunks);
  }
  for (int first = 0; first < rows; first += chunkRows) {
    const int end = std::min(rows, first + chunkRows);
    mapRows(first, end);
    reportRows(first, end);
  }
}

}  // namespace lumora::detail
