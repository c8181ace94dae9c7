/*
 * Builds GIF files in memory and checks the pixels, parameters and refusals the GIF reader gives
 * for them. TGifWriter writes the screen header when constructed; the chained calls then append
 * blocks in file order, so Control has to precede the Image it applies to, and Done closes the
 * file. Pixel indices pass through LzwEncode, which packs codes with TBitWriter, and DataBlocks,
 * unless a frame brings its own data. Decode reads one frame by itself, Compose asks for the
 * picture as it stands at a frame, and both hand back bitmap, parameters and outcome in a
 * TDecoded. The last tests load through TLumoraIO instead.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "BmpFixtures.h"
#include "image/LuMask.h"
#include "io/LumoraIO.h"
#include "io/gif/LuGifReader.h"

namespace lumora {
namespace {

using test::TTempFile;

// TRGB holds blue first, so Red has its 255 last. The colour tables below are written red first,
// field by field, as the format wants.
constexpr TRGB Black{0, 0, 0}, White{255, 255, 255}, Red{0, 0, 255}, Green{0, 255, 0}, Blue{255, 0, 0},
    Yellow{0, 255, 255};

// ---- a small GIF writer ------------------------------------------------------------------------

class TBitWriter {
public:
  // Packs codes from the low bit up, so a code may straddle bytes: 4 then 1, both 3 bits wide,
  // give the bits 001100, which is 12. At most 7 bits wait between calls, so with a 12-bit code
  // the accumulator needs no more than 19.
  void Put(int code, int width)
  {
    fAcc |= uint32_t(code) << fBits;
    fBits += width;
    while (fBits >= 8) {
      Bytes.push_back(uint8_t(fAcc));
      fAcc >>= 8;
      fBits -= 8;
    }
  }
  // The last partial byte is filled up with zero bits, which a decoder may read as further codes
  // 0. Bytes itself is kept, so each stream needs a writer of its own.
  std::vector<uint8_t> Finish()
  {
    if (fBits > 0) Bytes.push_back(uint8_t(fAcc));
    fAcc = 0;
    fBits = 0;
    return Bytes;
  }
  std::vector<uint8_t> Bytes;

private:
  uint32_t fAcc = 0;
  int fBits = 0;
};

// LZW as GIF encoders write it; without ClearWhenFull the full dictionary is kept and the codes
// stay 12 bits wide.
std::vector<uint8_t> LzwEncode(const std::vector<uint8_t>& indices, int minCodeSize, bool clearWhenFull)
{
  // Codes below clear stand for single indices, and the first free code follows the end code. For
  // a minimum code size of 2 these are 0 to 3, clear 4, end 5, first free 6, written 3 bits wide.
  const int clear = 1 << minCodeSize, endCode = clear + 1;
  TBitWriter w;
  int size = minCodeSize + 1, next = clear + 2;
  std::map<std::pair<int, int>, int> dict;
  // Counts one entry per code written. The encoder is one entry ahead of the decoder, so the width
  // grows when next passes 1 << size and not when it reaches it. With minimum code size 2, next
  // goes 6, 7, 8, 9 and the fourth code after the clear is the first with 4 bits. next stops at
  // 4096 and the width at 12.
  auto added = [&] {
    if (next < 4096 && ++next > (1 << size) && size < 12) ++size;
  };
  w.Put(clear, size);
  int prefix = -1;
  for (uint8_t c : indices) {
    if (prefix < 0) {
      prefix = c;
      continue;
    }
    if (auto it = dict.find({prefix, c}); it != dict.end()) {
      prefix = it->second;
      continue;
    }
    w.Put(prefix, size);
    // The entry takes the number next has before added() moves it on. Once 4096 is reached no
    // string is stored, but the existing ones stay in use.
    if (next < 4096) dict[{prefix, c}] = next;
    added();
    if (next == 4096 && clearWhenFull) {
      // The clear code still goes out in the old width; only after it do width and numbering start
      // over.
      w.Put(clear, size);
      dict.clear();
      size = minCodeSize + 1;
      next = clear + 2;
    }
    prefix = c;
  }
  if (prefix >= 0) {
    // The string still open at the end counts as a code like the others, and may widen the end
    // code: for the indices 1, 2, 3 it is the third code, so the end code takes 4 bits.
    w.Put(prefix, size);
    added();
  }
  w.Put(endCode, size);
  return w.Finish();
}

// Code-size byte, sub-blocks of at most 255 bytes, terminator.
std::vector<uint8_t> DataBlocks(int minCodeSize, const std::vector<uint8_t>& data, bool terminate = true)
{
  std::vector<uint8_t> out{uint8_t(minCodeSize)};
  for (size_t i = 0; i < data.size(); i += 255) {
    const size_t n = std::min<size_t>(255, data.size() - i);
    out.push_back(uint8_t(n));
    out.insert(out.end(), data.begin() + long(i), data.begin() + long(i + n));
  }
  if (terminate) out.push_back(0);
  return out;
}

struct TFrame {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::vector<uint8_t> Indices;  // top row first
  std::vector<TRGB> Local;       // empty: the global table
  bool Interlaced = false;
  int MinCodeSize = 0;  // 0: from the table size
  bool ClearWhenFull = true;
  // Has to start with the code size byte and bring its own sub-blocks, as DataBlocks returns them.
  std::vector<uint8_t> Data;  // when set, written instead of the encoded indices
};

// Grows Bytes from front to back and does not go back to change it. Bytes is public so that a test
// can take a file that stops short, without the trailer Done adds.
class TGifWriter {
public:
  TGifWriter(int width, int height, const std::vector<TRGB>& global = {}, int background = 0)
  {
    const char* sig = "GIF89a";
    Bytes.assign(sig, sig + 6);
    Put16(width);
    Put16(height);
    Bytes.push_back(uint8_t(global.empty() ? 0 : 0x80 | TableBits(global)));
    Bytes.push_back(uint8_t(background));
    Bytes.push_back(0);
    fGlobal = global;
    PutTable(global);
  }
  TGifWriter& Control(int disposal, int transparent = -1, int delay = 0)
  {
    // The flags byte has the disposal from bit 2 up and the transparency flag in bit 0: disposal 1
    // with a transparent index gives 5. The flag is needed because the index byte is written as 0
    // when there is none, and 0 is a valid index too.
    Bytes.insert(Bytes.end(), {0x21, 0xF9, 4, uint8_t((disposal << 2) | (transparent >= 0 ? 1 : 0))});
    Put16(delay);
    Bytes.push_back(uint8_t(transparent >= 0 ? transparent : 0));
    Bytes.push_back(0);
    return *this;
  }
  TGifWriter& Comment(const std::vector<std::string>& subBlocks)
  {
    Bytes.insert(Bytes.end(), {0x21, 0xFE});
    // A string must have 1 to 255 bytes. Its length goes into one byte, and a length of 0 would
    // end the extension early.
    for (const auto& s : subBlocks) {
      Bytes.push_back(uint8_t(s.size()));
      Bytes.insert(Bytes.end(), s.begin(), s.end());
    }
    Bytes.push_back(0);
    return *this;
  }
  TGifWriter& Image(const TFrame& f)
  {
    Bytes.push_back(0x2C);
    Put16(f.Left);
    Put16(f.Top);
    Put16(f.Width);
    Put16(f.Height);
    Bytes.push_back(uint8_t((f.Local.empty() ? 0 : 0x80 | TableBits(f.Local)) | (f.Interlaced ? 0x40 : 0)));
    PutTable(f.Local);
    if (!f.Data.empty()) {
      Bytes.insert(Bytes.end(), f.Data.begin(), f.Data.end());
      return *this;
    }
    std::vector<uint8_t> rows = f.Indices;
    // Rows are stored in four passes, every 8th from 0 and from 4, every 4th from 2, every 2nd
    // from 1. A height of 9 gives 0, 8, 4, 2, 6, 1, 3, 5, 7; low frames leave some passes empty.
    if (f.Interlaced) {
      rows.clear();
      for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (int y = start; y < f.Height; y += step)
          rows.insert(rows.end(), f.Indices.begin() + long(y) * f.Width, f.Indices.begin() + long(y + 1) * f.Width);
    }
    // Not below 2, even for two colours, as the format demands; 256 colours give 8. Without a
    // table this yields 2, so frames with larger indices there have to set MinCodeSize.
    const int bits = f.MinCodeSize ? f.MinCodeSize : std::max(2, TableBits(f.Local.empty() ? fGlobal : f.Local) + 1);
    const auto data = DataBlocks(bits, LzwEncode(rows, bits, f.ClearWhenFull));
    Bytes.insert(Bytes.end(), data.begin(), data.end());
    return *this;
  }
  TGifWriter& Raw(const std::vector<uint8_t>& bytes)
  {
    Bytes.insert(Bytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::vector<uint8_t> Done()
  {
    Bytes.push_back(0x3B);
    return Bytes;
  }

  std::vector<uint8_t> Bytes;

private:
  // Bits - 1 of the smallest power-of-two table holding the colours.
  static int TableBits(const std::vector<TRGB>& t)
  {
    // Starts at 1 because the smallest table has two entries. Three colours need 2 bits, so the
    // result is 1 and the table has room for four.
    int bits = 1;
    while ((size_t(1) << bits) < t.size()) ++bits;
    return bits - 1;
  }
  void PutTable(const std::vector<TRGB>& t)
  {
    if (t.empty()) return;
    const size_t n = size_t(1) << (TableBits(t) + 1);
    for (size_t i = 0; i < n; ++i) {
      const TRGB c = i < t.size() ? t[i] : TRGB{};
      Bytes.insert(Bytes.end(), {c.r, c.g, c.b});
    }
  }
  void Put16(int v)
  {
    Bytes.push_back(uint8_t(v));
    Bytes.push_back(uint8_t(v >> 8));
  }
  std::vector<TRGB> fGlobal;
};

std::vector<uint8_t> Solid(int w, int h, uint8_t index) { return std::vector<uint8_t>(size_t(w) * h, index); }

// ---- decoding helpers ----------------------------------------------------------------------------

struct TDecoded {
  TLuBitmap Bitmap;
  TIOParams Params;
  // Filled by Decode only. Compose leaves it empty, and the transparency is in the bitmap's alpha
  // channel.
  std::unique_ptr<TLuMask> Mask;
  int Count = -1;
  bool Ok = false;
};

// Takes a single frame without its predecessors or the screen. The index and the native flag have
// to be in Params before the call; success is read from the progress record.
std::unique_ptr<TDecoded> Decode(const std::vector<uint8_t>& file, int index = 0, bool native = false)
{
  auto d = std::make_unique<TDecoded>();
  TLuMemoryStream stream(file);
  TProgressRec progress;
  d->Params.NativePixelFormat = native;
  d->Params.SetImageIndex(index);
  DecodeGifFrame(stream, d->Bitmap, d->Count, progress, d->Params, {.AlphaMask = &d->Mask});
  d->Ok = !progress.Aborted();
  return d;
}

// With single set, the frame is taken alone, as in Decode; otherwise the frames up to index are
// laid over each other. The count is the return value here and not an out parameter.
std::unique_ptr<TDecoded> Compose(const std::vector<uint8_t>& file, int index, bool native = false, bool single = false)
{
  auto d = std::make_unique<TDecoded>();
  TLuMemoryStream stream(file);
  TProgressRec progress;
  d->Params.NativePixelFormat = native;
  d->Params.GIF_SingleFrame = single;
  d->Params.SetImageIndex(index);
  d->Count = ComposeGifFrames(stream, d->Bitmap, progress, d->Params);
  d->Ok = !progress.Aborted();
  return d;
}

std::vector<uint8_t> IndicesOf(const TLuBitmap& b)
{
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) out.push_back(b.Pixels8(x, y));
  return out;
}

// A bitmap without alpha channel reads as opaque, so tests that care about its absence ask
// HasAlphaChannel.
int AlphaAt(const TLuBitmap& b, int x, int y)
{
  const TLuBitmap* a = b.ExistingAlphaChannel();
  return a ? a->Pixels8(x, y) : 255;
}

// Blue counts up with i, so up to 256 entries all differ. Entry 0 is pure green, which keeps even
// a ramp of two from being the black and white table that is read as lu1g.
std::vector<TRGB> Ramp(int n)
{
  std::vector<TRGB> t;
  for (int i = 0; i < n; ++i) t.push_back(LuRGB(uint8_t(i * 7), uint8_t(255 - i), uint8_t(i)));
  return t;
}

// ---- frame decoding ------------------------------------------------------------------------------

struct TRoundTrip {
  int Width, Height, Colors;
  bool ClearWhenFull;
  unsigned Seed;
};

class GifRoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

// Random indices through every code width up to 12 bits, a full dictionary with and without a
// clear code, and each interlace pass layout: the frame decodes to the indices written, and the
// interlaced file gives the same pixels as the plain one.
TEST_P(GifRoundTrip, IndicesSurviveEncodingPlainAndInterlaced)
{
  const auto c = GetParam();
  std::mt19937 rng(c.Seed);
  TFrame f{.Width = c.Width, .Height = c.Height};
  // Runs as well as noise, so that long dictionary strings occur.
  for (int i = 0; i < c.Width * c.Height; ++i)
    f.Indices.push_back(uint8_t(rng() % 4 == 0 ? rng() % c.Colors : (f.Indices.empty() ? 0 : f.Indices.back())));
  f.ClearWhenFull = c.ClearWhenFull;
  for (bool interlaced : {false, true}) {
    f.Interlaced = interlaced;
    const auto d = Decode(TGifWriter(c.Width, c.Height, Ramp(c.Colors)).Image(f).Done(), 0, true);
    ASSERT_TRUE(d->Ok) << interlaced;
    ASSERT_EQ(d->Bitmap.PixelFormat(), lu8p);
    EXPECT_EQ(IndicesOf(d->Bitmap), f.Indices) << "interlaced " << interlaced;
    EXPECT_EQ(d->Params.GIF_IsInterlaced, interlaced);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, GifRoundTrip,
                         ::testing::Values(TRoundTrip{1, 1, 2, true, 1}, TRoundTrip{3, 1, 4, true, 2},
                                           TRoundTrip{5, 2, 4, true, 3}, TRoundTrip{2, 3, 8, true, 4},
                                           TRoundTrip{7, 5, 16, true, 5}, TRoundTrip{4, 9, 32, true, 6},
                                           TRoundTrip{300, 200, 256, true, 7}, TRoundTrip{300, 200, 256, false, 8},
                                           TRoundTrip{641, 3, 64, false, 9}),
                         [](const auto& info) {
                           // The suffix is needed: two cases share 300x200 with 256 colours, and
                           // test names must be unique.
                           const TRoundTrip& c = info.param;
                           return std::to_string(c.Width) + "x" + std::to_string(c.Height) + "_" +
                                  std::to_string(c.Colors) + (c.ClearWhenFull ? "_clear" : "_full");
                         });

// Minimum code size 11 (the clear code 2048, codes 12 bits wide from the start) fills the
// dictionary after 2046 codes: with a deferred clear the full dictionary is kept. Such files are
// written by real encoders and read by other decoders.
TEST(GifFrame, MinimumCodeSizeElevenWithAndWithoutDeferredClear)
{
  std::mt19937 rng(21);
  TFrame f{.Width = 100, .Height = 100, .MinCodeSize = 11};
  for (int i = 0; i < 100 * 100; ++i) f.Indices.push_back(uint8_t(rng() % 3 ? rng() % 256 : 7));
  for (bool clearWhenFull : {true, false}) {
    f.ClearWhenFull = clearWhenFull;
    const auto d = Decode(TGifWriter(100, 100, Ramp(256)).Image(f).Done(), 0, true);
    ASSERT_TRUE(d->Ok) << clearWhenFull;
    EXPECT_EQ(IndicesOf(d->Bitmap), f.Indices) << clearWhenFull;
    EXPECT_FALSE(d->Params.LoadIncomplete) << clearWhenFull;
  }
}

TEST(GifFrame, PixelFormatFollowsTheTable)
{
  // Black then white is the one table here read as lu1g, native or not. The same colours swapped
  // are a palette like any other: 8-bit when native, 24-bit otherwise.
  const struct {
    std::vector<TRGB> Table;
    bool Native;
    TLuPixelFormat Format;
  } cases[] = {
      {{Black, White}, false, lu1g}, {{Black, White}, true, lu1g},         {{White, Black}, false, lu24RGB},
      {{White, Black}, true, lu8p},  {{Red, Green, Blue}, false, lu24RGB},
  };
  // Index 3 lies beyond a two-entry table and reads as index 0.
  const std::vector<uint8_t> indices{0, 1, 1, 0, 3, 1};
  for (const auto& c : cases) {
    const auto d =
        Decode(TGifWriter(3, 2, c.Table).Image({.Width = 3, .Height = 2, .Indices = indices}).Done(), 0, c.Native);
    ASSERT_TRUE(d->Ok);
    ASSERT_EQ(d->Bitmap.PixelFormat(), c.Format) << c.Table.size() << c.Native;
    // The file's table is padded with black to a power of two.
    auto padded = c.Table;
    // Mirrors PutTable: two colours stay two, three become four. Index 3 is thus the black filler
    // in the three-colour case but out of range, and so 0, for two colours.
    padded.resize(padded.size() <= 2 ? 2 : 4, Black);
    const size_t n = padded.size();
    for (int i = 0; i < 6; ++i) {
      const uint8_t index = indices[size_t(i)] < n ? indices[size_t(i)] : 0;
      EXPECT_EQ(d->Bitmap.GetPixelRGB(i % 3, i / 3), padded[index]) << i;
    }
    EXPECT_EQ(d->Params.ColorMap.size(), n);
    EXPECT_EQ(d->Params.BitsPerSample, n == 2 ? 1 : 2);
    EXPECT_EQ(d->Params.SamplesPerPixel, 1);
    EXPECT_FALSE(d->Mask);
  }
}

TEST(GifFrame, SingleFrameKeepsItsOwnSizeAndReportsItsPlace)
{
  auto gif = TGifWriter(200, 200, {Red, Green}, 1)
                 .Control(1, -1, 7)
                 .Image({.Left = 10, .Top = 10, .Width = 100, .Height = 80, .Indices = Solid(100, 80, 0)})
                 .Done();
  // A file with one frame is not laid on its screen, so composing frame 0 must give the same as
  // decoding it.
  for (const auto& d : {Decode(gif), Compose(gif, 0)}) {
    ASSERT_TRUE(d->Ok);
    EXPECT_EQ(d->Bitmap.Width(), 100);
    EXPECT_EQ(d->Bitmap.Height(), 80);
    EXPECT_EQ(d->Bitmap.GetPixelRGB(99, 79), Red);
    EXPECT_EQ(d->Count, 1);
    const TIOParams& p = d->Params;
    EXPECT_EQ(p.ImageCount, 1);
    EXPECT_EQ(p.Width, 100);
    EXPECT_EQ(p.GIF_ScreenWidth, 200);
    EXPECT_EQ(p.GIF_FrameLeft, 10);
    EXPECT_EQ(p.GIF_FrameTop, 10);
    EXPECT_EQ(p.GIF_FrameDelay, 7);
    EXPECT_EQ(p.GIF_Disposal, 1);
    EXPECT_EQ(p.GIF_BackgroundColor, Green);
    EXPECT_EQ(p.GIF_Signature, "GIF89a");
    EXPECT_FALSE(d->Bitmap.HasAlphaChannel());
  }
}

TEST(GifFrame, TransparentIndexBecomesTheMask)
{
  // Read by rows, the transparent index 2 lies at (1, 0) and (0, 1); the mask has 0 there and 255
  // at the opaque pixels.
  const std::vector<uint8_t> indices{0, 2, 2, 1};
  const auto withMask = Decode(TGifWriter(2, 2, {Red, Green, Blue, White})
                                   .Control(0, 2)
                                   .Image({.Width = 2, .Height = 2, .Indices = indices})
                                   .Done());
  ASSERT_TRUE(withMask->Ok);
  ASSERT_TRUE(withMask->Mask);
  EXPECT_EQ(withMask->Mask->BitsPerPixel(), 8);
  EXPECT_EQ(withMask->Mask->GetPixel(0, 0), 255);
  EXPECT_EQ(withMask->Mask->GetPixel(1, 0), 0);
  EXPECT_EQ(withMask->Mask->GetPixel(0, 1), 0);
  EXPECT_EQ(withMask->Mask->GetPixel(1, 1), 255);
  EXPECT_TRUE(withMask->Params.GIF_HasTransparency);
  EXPECT_EQ(withMask->Params.GIF_TransparentColor, Blue);

  // A transparent index no pixel uses, and a frame without control extension: no mask.
  EXPECT_FALSE(Decode(TGifWriter(2, 2, {Red, Green, Blue, White})
                          .Control(0, 3)
                          .Image({.Width = 2, .Height = 2, .Indices = indices})
                          .Done())
                   ->Mask);
  const auto plain =
      Decode(TGifWriter(2, 2, {Red, Green, Blue, White}).Image({.Width = 2, .Height = 2, .Indices = indices}).Done());
  EXPECT_FALSE(plain->Mask);
  EXPECT_FALSE(plain->Params.GIF_HasTransparency);
  EXPECT_EQ(plain->Params.GIF_Disposal, 0);

  // Through the load frame the mask is the image's alpha channel.
  const auto loaded = Compose(TGifWriter(2, 2, {Red, Green, Blue, White})
                                  .Control(0, 2)
                                  .Image({.Width = 2, .Height = 2, .Indices = indices})
                                  .Done(),
                              0);
  ASSERT_TRUE(loaded->Ok);
  EXPECT_EQ(AlphaAt(loaded->Bitmap, 1, 0), 0);
  EXPECT_EQ(AlphaAt(loaded->Bitmap, 1, 1), 255);
}

TEST(GifFrame, LocalTableWinsAndNoTableReadsAsGrey)
{
  auto gif = TGifWriter(2, 1, {Red, Green})
                 .Image({.Width = 2, .Height = 1, .Indices = {0, 1}})
                 .Image({.Width = 2, .Height = 1, .Indices = {0, 1}, .Local = {Blue, Yellow}})
                 .Done();
  EXPECT_EQ(Decode(gif, 0)->Bitmap.GetPixelRGB(1, 0), Green);
  const auto second = Decode(gif, 1);
  EXPECT_EQ(second->Bitmap.GetPixelRGB(0, 0), Blue);
  EXPECT_EQ(second->Bitmap.GetPixelRGB(1, 0), Yellow);
  EXPECT_EQ(second->Count, 2);

  // MinCodeSize has to be given: with no table the writer would choose 2, where 4 is already the
  // clear code and 7 and 200 are no indices.
  const auto grey =
      Decode(TGifWriter(2, 1).Image({.Width = 2, .Height = 1, .Indices = {7, 200}, .MinCodeSize = 8}).Done());
  ASSERT_TRUE(grey->Ok);
  EXPECT_EQ(grey->Bitmap.GetPixelRGB(0, 0), (LuRGB(7, 7, 7)));
  EXPECT_EQ(grey->Bitmap.GetPixelRGB(1, 0), (LuRGB(200, 200, 200)));
}

// Raw code streams for the decoder's corner cases (minimum code size 2: clear 4, end 5).
std::vector<uint8_t> Codes(std::initializer_list<std::pair<int, int>> codes)
{
  // The widths are the caller's task, and no clear or end code is added, so a stream can break the
  // rules where a case wants it.
  TBitWriter w;
  for (auto [code, width] : codes) w.Put(code, width);
  return DataBlocks(2, w.Finish());
}

TEST(GifFrame, DecoderCornerCases)
{
  // In the first case 1 gives one pixel and 6, not yet defined, gives the string 1, 1; the fourth
  // pixel is missing, stays 0 and marks the frame incomplete. Without an end code, 9 bits of codes
  // leave 7 zero bits, read as one 3-bit and one 4-bit code 0, which fill the frame, so it counts
  // as complete.
  const struct {
    const char* Name;
    std::vector<uint8_t> Data;
    std::vector<uint8_t> Indices;  // 4 x 1 frame
    bool Incomplete = false;
  } cases[] = {
      // code 6 is the string being defined (previous string plus its own first index)
      {"kwkwk", Codes({{4, 3}, {1, 3}, {6, 3}, {5, 3}}), {1, 1, 1, 0}, true},
      // the first code after a clear that is not yet defined counts as 0
      {"undefined first code", Codes({{4, 3}, {7, 3}, {2, 3}, {5, 3}}), {0, 2, 0, 0}, true},
      {"no clear code at the start", Codes({{3, 3}, {2, 3}, {5, 3}}), {3, 2, 0, 0}, true},
      {"two clears", Codes({{4, 3}, {4, 3}, {1, 3}, {5, 3}}), {1, 0, 0, 0}, true},
      // the padding bits of the last byte read as two more codes 0
      {"no end code", Codes({{4, 3}, {1, 3}, {2, 3}}), {1, 2, 0, 0}},
      // the third code takes the dictionary to 8 entries: codes are 4 bits wide from then on
      {"extra pixels are dropped", Codes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 4}, {2, 4}, {5, 4}}), {1, 2, 3, 1}},
      {"every pixel, then the end code", Codes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {5, 4}}), {1, 2, 3, 0}},
      {"no data at all", DataBlocks(2, {}), {0, 0, 0, 0}},
      // a code past the next free one is corrupt: the frame keeps the pixels before it
      {"code past the dictionary", Codes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {9, 4}, {1, 4}}), {1, 2, 3, 0}, true},
  };
  for (const auto& c : cases) {
    const auto d = Decode(
        TGifWriter(4, 1, {Red, Green, Blue, White}).Image({.Width = 4, .Height = 1, .Data = c.Data}).Done(), 0, true);
    // Damaged codes are no failure: the load succeeds and at most sets LoadIncomplete.
    EXPECT_TRUE(d->Ok) << c.Name;
    EXPECT_EQ(IndicesOf(d->Bitmap), c.Indices) << c.Name;
    EXPECT_EQ(d->Params.LoadIncomplete, c.Incomplete) << c.Name;
  }
}

TEST(GifFrame, TruncatedDataKeepsTheRowsDecoded)
{
  TFrame f{.Width = 16, .Height = 16};
  std::mt19937 rng(11);
  for (int i = 0; i < 256; ++i) f.Indices.push_back(uint8_t(rng() % 4));
  // The header takes 13 bytes, the table of four colours 12 and the image descriptor 10. The cut
  // below thus leaves 20 bytes of image data: code size, block length and 18 bytes of codes.
  auto gif = TGifWriter(16, 16, {Red, Green, Blue, White}).Image(f).Done();
  // Cut inside the image data: rows decoded so far are kept, the rest read as index 0.
  gif.resize(13 + 12 + 10 + 20);
  const auto d = Decode(gif, 0, true);
  EXPECT_TRUE(d->Ok);
  EXPECT_EQ(d->Count, 1);
  const auto got = IndicesOf(d->Bitmap);
  ASSERT_EQ(got.size(), 256u);
  EXPECT_EQ(got[0], f.Indices[0]);
  EXPECT_EQ(got[255], 0);
  size_t same = 0;
  while (same < 256 && got[same] == f.Indices[same]) ++same;
  EXPECT_GT(same, 16u);
  // From the first difference on, a pixel may be 0 or its true index, but not some third value.
  for (size_t i = same; i < 256; ++i) EXPECT_TRUE(got[i] == 0 || got[i] == f.Indices[i]) << i;
}

TEST(GifFrame, BadInputFailsCleanly)
{
  // Header and two-entry table take 13 + 6 = 19 bytes, so the image starts at 19, and the cuts
  // below count from there: 19 + 5 ends within the descriptor, 19 + 10 right behind it, before the
  // code size.
  const auto good = TGifWriter(4, 4, {Red, Green}).Image({.Width = 4, .Height = 4, .Indices = Solid(4, 4, 1)}).Done();
  auto withData = [](std::vector<uint8_t> data, int w = 4, int h = 4) {
    return TGifWriter(4, 4, {Red, Green}).Image({.Width = w, .Height = h, .Data = std::move(data)}).Done();
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
  auto notGif = good;
  notGif[0] = 'J';
  std::vector<uint8_t> bigFrame =
      TGifWriter(4, 4, {Red, Green}).Image({.Width = 65001, .Height = 1, .Data = DataBlocks(2, {0x44})}).Done();
  const struct {
    const char* Name;
    std::vector<uint8_t> File;
    int Index;
  } cases[] = {
      {"empty", {}, 0},
      {"not a GIF", notGif, 0},
      {"short header", cut(12), 0},
      {"short global table", cut(15), 0},
      {"nothing after the global table", cut(19), 0},
      {"short image descriptor", cut(19 + 5), 0},
      {"no code size", cut(19 + 10), 0},
      {"code size 1", withData(DataBlocks(1, {0x00})), 0},
      {"code size 12", withData(DataBlocks(12, {0x00, 0x00})), 0},
      {"zero width", withData(DataBlocks(2, {0x44}), 0, 4), 0},
      {"huge frame with almost no data", bigFrame, 0},
      {"frame index past the last frame", good, 1},
      {"negative frame index", good, -1},
      {"truncated graphic control", TGifWriter(4, 4, {Red, Green}).Raw({0x21, 0xF9, 4, 1}).Bytes, 0},
  };
  for (const auto& c : cases) {
    const auto d = Decode(c.File, c.Index);
    EXPECT_FALSE(d->Ok) << c.Name;
    // Single is set because composing forgives an index past the end and gives the last frame,
    // while a frame asked for alone has to exist.
    const auto s = Compose(c.File, c.Index, false, true);
    EXPECT_FALSE(s->Ok) << c.Name;
    EXPECT_EQ(s->Count, 0) << c.Name;
  }
  EXPECT_TRUE(Decode(good)->Ok);
  EXPECT_EQ(Decode(bigFrame)->Params.LoadRefusal,
            "the image is too large for its file: 65001 x 1 pixels are more than the file's data can describe");
}

TEST(GifFrame, CommentsPassingTheTextCheck)
{
  const std::string longText(600, 'a');
  auto gif = TGifWriter(1, 1, {Red, Green})
                 .Comment({"first ", "comment"})
                 .Comment({longText.substr(0, 255), longText.substr(255, 255), longText.substr(510)})
                 .Comment({std::string("bad\x01", 4)})
                 .Comment({"\xC3"})  // a lone UTF-8 lead byte
                 .Comment({std::string("caf\xC3\xA9\n", 6), std::string("\0", 1)})
                 .Image({.Width = 1, .Height = 1, .Indices = {0}})
                 .Image({.Width = 1, .Height = 1, .Indices = {1}})
                 .Comment({"after the frames"})
                 .Done();
  // Missing are the text with a control character and the lone lead byte. A line break is allowed,
  // and a closing zero byte is dropped from the text. The last comment is found although only
  // frame 0 is decoded, so the reader goes on to the end of the file.
  const std::vector<std::string> expected{"first comment", longText, "caf\xC3\xA9\n", "after the frames"};
  EXPECT_EQ(Decode(gif)->Params.GIF_CommentTexts, expected);
  // Composing reads the file once per load: no comment is repeated.
  EXPECT_EQ(Compose(gif, 1)->Params.GIF_CommentTexts, expected);
}

// ---- composition --------------------------------------------------------------------------------

// A 4 x 4 screen with a red background frame, then frames painting small rectangles.
TGifWriter Animation(int background = 3) { return TGifWriter(4, 4, {Red, Green, Blue, White}, background); }

TEST(GifCompose, DisposalToBackgroundLeavesTransparentBackground)
{
  // Frame 0 paints the screen red, frame 1 a green square to be cleared to the background, frame 2
  // a blue dot. Background index 3 is White.
  auto gif = Animation()
                 .Control(1)
                 .Image({.Width = 4, .Height = 4, .Indices = Solid(4, 4, 0)})
                 .Control(2)
                 .Image({.Left = 1, .Top = 1, .Width = 2, .Height = 2, .Indices = Solid(2, 2, 1)})
                 .Control(1)
                 .Image({.Left = 3, .Top = 3, .Width = 1, .Height = 1, .Indices = {2}})
                 .Image({.Width = 1, .Height = 1, .Indices = {2}})
                 .Done();
  // A disposal takes effect before the next frame is drawn, so frame 1 itself still shows its
  // green.
  const auto one = Compose(gif, 1);
  ASSERT_TRUE(one->Ok);
  EXPECT_EQ(one->Bitmap.GetPixelRGB(1, 1), Green);
  EXPECT_EQ(one->Bitmap.GetPixelRGB(0, 0), Red);
  EXPECT_FALSE(one->Bitmap.HasAlphaChannel());

  const auto two = Compose(gif, 2);
  ASSERT_TRUE(two->Ok);
  EXPECT_EQ(two->Count, 4);  // frames after the one read count too
  EXPECT_EQ(two->Params.ImageCount, 4);
  ASSERT_EQ(two->Bitmap.PixelFormat(), lu24RGB);
  EXPECT_EQ(two->Bitmap.Width(), 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const bool disposed = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      // Cleared pixels carry the background colour as well as alpha 0, so both have to be written.
      const TRGB want = disposed ? White : (x == 3 && y == 3) ? Blue : Red;
      EXPECT_EQ(two->Bitmap.GetPixelRGB(x, y), want) << x << "," << y;
      EXPECT_EQ(AlphaAt(two->Bitmap, x, y), disposed ? 0 : 255) << x << "," << y;
    }
  // The parameters describe the composed picture, not frame 2: left is 0 and not 3, width 4 and
  // not 1, and the disposal reads 2 although frame 2 was written with 1.
  EXPECT_EQ(two->Params.GIF_Disposal, 2);
  EXPECT_EQ(two->Params.GIF_FrameLeft, 0);
  EXPECT_EQ(two->Params.Width, 4);
}

TEST(GifCompose, RestoreToPreviousUndoesEachFrameInTurn)
{
  // Frames 1 and 2 both restore: at frame 3 neither may still show.
  auto gif = Animation()
                 .Control(1)
                 .Image({.Width = 4, .Height = 4, .Indices = Solid(4, 4, 0)})
                 .Control(3)
                 .Image({.Width = 2, .Height = 2, .Indices = Solid(2, 2, 1)})
                 .Control(3)
                 .Image({.Left = 2, .Top = 2, .Width = 2, .Height = 2, .Indices = Solid(2, 2, 2)})
                 .Control(1)
                 .Image({.Left = 3, .Top = 0, .Width = 1, .Height = 1, .Indices = {3}})
                 .Done();
  const auto two = Compose(gif, 2);
  EXPECT_EQ(two->Bitmap.GetPixelRGB(0, 0), Red);  // frame 1 restored away
  EXPECT_EQ(two->Bitmap.GetPixelRGB(3, 3), Blue);
  // Frame 1 has to be undone before the state under frame 2 is saved; a copy of the whole canvas
  // taken earlier would bring the green back at (0, 0).
  const auto three = Compose(gif, 3);
  ASSERT_TRUE(three->Ok);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(three->Bitmap.GetPixelRGB(x, y), (x == 3 && y == 0) ? White : Red) << x << "," << y;
}

// Restoring brings back colour and alpha of the covered area only, also where the frame grew
// the canvas, stuck out of it, or the canvas grows again before the restore.
TEST(GifCompose, RestoreToPreviousWithAlphaAndAGrowingCanvas)
{
  auto gif = Animation()
                 .Control(1)
                 .Image({.Width = 4, .Height = 4, .Indices = Solid(4, 4, 0)})
                 .Control(2)
                 .Image({.Width = 2, .Height = 2, .Indices = Solid(2, 2, 1)})
                 .Control(3)
                 .Image({.Left = 1, .Top = 1, .Width = 5, .Height = 5, .Indices = Solid(5, 5, 2)})
                 .Control(1)
                 .Image({.Left = 0, .Top = 4, .Width = 6, .Height = 1, .Indices = Solid(6, 1, 1)})
                 .Done();
  const auto two = Compose(gif, 2);
  ASSERT_TRUE(two->Ok);
  // The canvas takes the size of the largest frame, not its right edge: frame 2 starts at x = 1
  // and is 5 wide, so its last column is clipped.
  EXPECT_EQ(two->Bitmap.Width(), 5);
  EXPECT_EQ(two->Bitmap.GetPixelRGB(1, 1), Blue);
  EXPECT_EQ(AlphaAt(two->Bitmap, 1, 1), 255);
  EXPECT_EQ(AlphaAt(two->Bitmap, 0, 0), 0);

  const auto three = Compose(gif, 3);
  ASSERT_TRUE(three->Ok);
  ASSERT_EQ(three->Bitmap.Width(), 6);
  ASSERT_EQ(three->Bitmap.Height(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      // (1, 1) was opaque blue in between, so its alpha 0 must have been restored along with the
      // colour. Columns 4 and 5 came with the growing canvas: they have the background colour but
      // are opaque.
      const bool hole = x < 2 && y < 2;
      const TRGB want = y == 4 ? Green : (hole || x >= 4) ? White : Red;
      EXPECT_EQ(three->Bitmap.GetPixelRGB(x, y), want) << x << "," << y;
      EXPECT_EQ(AlphaAt(three->Bitmap, x, y), hole ? 0 : 255) << x << "," << y;
    }
}

TEST(GifCompose, KeptFramesShowThroughTransparentPixels)
{
  // Frame 0 has no control extension and is kept, like disposal 1. Index 3 is transparent in frame
  // 1, so only its first pixel is drawn.
  auto gif = Animation()
                 .Image({.Width = 4, .Height = 4, .Indices = Solid(4, 4, 0)})
                 .Control(1, 3)
                 .Image({.Width = 2, .Height = 1, .Indices = {1, 3}})
                 .Image({.Left = 3, .Top = 3, .Width = 1, .Height = 1, .Indices = {2}})
                 .Done();
  const auto d = Compose(gif, 2);
  ASSERT_TRUE(d->Ok);
  EXPECT_EQ(d->Bitmap.GetPixelRGB(0, 0), Green);
  EXPECT_EQ(d->Bitmap.GetPixelRGB(1, 0), Red);  // transparent pixel of frame 1
  EXPECT_EQ(d->Bitmap.GetPixelRGB(3, 3), Blue);
  EXPECT_FALSE(d->Bitmap.HasAlphaChannel());
  // Asking past the last frame gives the last one.
  const auto last = Compose(gif, 9);
  ASSERT_TRUE(last->Ok);
  EXPECT_EQ(last->Bitmap.GetPixelRGB(3, 3), Blue);
  EXPECT_EQ(last->Count, 3);
}

TEST(GifCompose, FramesOutsideOrLargerThanTheScreen)
{
  // Frame 0 lies wholly off the canvas and paints nothing. Frame 1 makes the canvas 6 x 5 and
  // shows only from (2, 3) on, where it is then cleared. Frame 2 starts at 65535, so left plus
  // width is 65536, which would wrap to 0 in 16 bits.
  auto gif = TGifWriter(4, 4, {Red, Green}, 0)
                 .Image({.Left = 60000, .Top = 2, .Width = 3, .Height = 3, .Indices = Solid(3, 3, 1)})
                 .Control(2)
                 .Image({.Left = 2, .Top = 3, .Width = 6, .Height = 5, .Indices = Solid(6, 5, 1)})
                 .Image({.Left = 65535, .Top = 65535, .Width = 1, .Height = 1, .Indices = {1}})
                 .Done();
  const auto d = Compose(gif, 2);
  ASSERT_TRUE(d->Ok);
  // The canvas grows to the largest frame; what lies outside it is clipped.
  EXPECT_EQ(d->Bitmap.Width(), 6);
  EXPECT_EQ(d->Bitmap.Height(), 5);
  EXPECT_EQ(d->Bitmap.GetPixelRGB(0, 0), Red);
  EXPECT_EQ(AlphaAt(d->Bitmap, 2, 3), 0);
  EXPECT_EQ(AlphaAt(d->Bitmap, 5, 4), 0);
  EXPECT_EQ(AlphaAt(d->Bitmap, 1, 3), 255);
}

// A 60-byte animation on a 65535 x 65535 screen would need a 12 GB canvas: it is refused as a
// decompression bomb before anything is allocated, whichever frame is asked for.
TEST(GifCompose, ScreenBeyondWhatTheFileCanDescribeIsRefused)
{
  const auto gif = TGifWriter(65535, 65535, {Red, Green})
                       .Image({.Width = 1, .Height = 1, .Indices = {1}})
                       .Image({.Width = 1, .Height = 1, .Indices = {0}})
                       .Done();
  for (int index : {0, 1}) {
    const auto d = Compose(gif, index);
    EXPECT_FALSE(d->Ok) << index;
    EXPECT_TRUE(d->Bitmap.IsEmpty()) << index;
    EXPECT_EQ(d->Params.LoadRefusal,
              "the image is too large for its file: 65535 x 65535 pixels are more than the file's data can describe");
  }
  // The frame alone needs no canvas.
  EXPECT_TRUE(Compose(gif, 1, false, true)->Ok);
}

// Frames of 2900 x 2900 pixels from one byte of data each: one is read as a cut image, but an
// animation of them stops at the second (thousands of them took hours).
TEST(GifCompose, FramesBeyondWhatTheirDataDescribeShareOneAllowance)
{
  TGifWriter writer(1, 1, {Red, Green});
  // One frame has 8,410,000 pixels. The allowance covers that once, but not the 16,820,000 of two.
  for (int i = 0; i < 3; ++i) writer.Image({.Width = 2900, .Height = 2900, .Data = DataBlocks(2, {0x44})});
  const auto gif = writer.Done();
  const auto d = Compose(gif, 2);
  EXPECT_FALSE(d->Ok);
  EXPECT_EQ(d->Params.LoadRefusal,
            "the image is too large for its file: 2900 x 2900 pixels are more than the file's data can describe");
  EXPECT_EQ(d->Bitmap.Width(), 2900);  // what was composed stays
  const auto alone = Decode(gif, 2);
  EXPECT_EQ(alone->Params.LoadRefusal, "");
  EXPECT_EQ(alone->Bitmap.Width(), 2900);
}

TEST(GifCompose, ResultTakesTheRichestFormatRead)
{
  auto bw = TGifWriter(4, 2, {Black, White})
                .Image({.Width = 4, .Height = 2, .Indices = Solid(4, 2, 1)})
                .Image({.Width = 2, .Height = 1, .Indices = {0, 0}})
                .Done();
  const auto d = Compose(bw, 1);
  ASSERT_TRUE(d->Ok);
  EXPECT_EQ(d->Bitmap.PixelFormat(), lu1g);
  EXPECT_EQ(d->Bitmap.GetPixelRGB(0, 0), Black);
  EXPECT_EQ(d->Bitmap.GetPixelRGB(3, 0), White);

  // The second frame brings colours that black and white cannot hold, so the result takes the
  // format that frame would decode to: lu8p when native, lu24RGB otherwise.
  auto mixed = TGifWriter(4, 2, {Black, White})
                   .Image({.Width = 4, .Height = 2, .Indices = Solid(4, 2, 1)})
                   .Image({.Width = 1, .Height = 1, .Indices = {1}, .Local = {Red, Green}})
                   .Done();
  EXPECT_EQ(Compose(mixed, 1, true)->Bitmap.PixelFormat(), lu8p);
  EXPECT_EQ(Compose(mixed, 1, false)->Bitmap.PixelFormat(), lu24RGB);
  EXPECT_EQ(Compose(mixed, 1, false)->Bitmap.GetPixelRGB(0, 0), Green);

  // The frame alone on request.
  const auto single = Compose(mixed, 1, false, true);
  ASSERT_TRUE(single->Ok);
  EXPECT_EQ(single->Bitmap.Width(), 1);
  EXPECT_EQ(single->Count, 2);
}

TEST(GifCompose, FailureInALaterFrameKeepsWhatWasComposed)
{
  auto gif = Animation()
                 .Image({.Width = 4, .Height = 4, .Indices = Solid(4, 4, 0)})
                 .Image({.Width = 4, .Height = 1, .Data = DataBlocks(1, {0})})
                 .Done();
  const auto d = Compose(gif, 1);
  EXPECT_FALSE(d->Ok);
  // A failed load reports 0 frames although the bitmap still holds the first one.
  EXPECT_EQ(d->Count, 0);
  ASSERT_EQ(d->Bitmap.Width(), 4);
  EXPECT_EQ(d->Bitmap.GetPixelRGB(2, 2), Red);
}

// ---- the load frame --------------------------------------------------------------------------------

TEST(GifLoad, ThroughTheComponentAndTheRegistry)
{
  const auto entry = FormatInfoFor(luftGIF);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->FormatTitle, "GIF Image");
  EXPECT_EQ(entry->Extensions, "GIF");
  EXPECT_EQ(FileTypeForExtension(".gif"), luftGIF);

  auto gif = Animation()
                 .Image({.Width = 4, .Height = 4, .Indices = Solid(4, 4, 0)})
                 .Image({.Width = 1, .Height = 1, .Indices = {1}})
                 .Done();
  // A name with a frame suffix, and a GIF behind another format's extension.
  TTempFile named(".gif", gif), misnamed(".bmp", gif);
  TLumoraIO io;
  std::vector<int> progress;
  io.OnProgress = [&](TLuObject*, int percent) { progress.push_back(percent); };
  // The suffix ::1 counts from 0, so it asks for the second frame: a green dot at (0, 0) over red.
  ASSERT_TRUE(io.LoadFromFile(named.Path() + "::1", false));
  EXPECT_EQ(io.Params().FileType, luftGIF);
  EXPECT_EQ(io.Params().ImageCount, 2);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(0, 0), Green);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(1, 0), Red);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  // Set back to 0 so that the frame asked for by the suffix above does not carry over. The file is
  // named .bmp, so the type has to come from its contents.
  io.Params().SetImageIndex(0);
  EXPECT_TRUE(io.LoadFromFile(misnamed.Path(), true));
  EXPECT_EQ(io.Params().FileType, luftGIF);
  EXPECT_EQ(io.Bitmap()->GetPixelRGB(0, 0), Red);

  // The detector needs more than the 13-byte screen header.
  auto head = std::vector<uint8_t>(gif.begin(), gif.begin() + 13);
  TLuMemoryStream thirteen(head);
  // 0 stands for no format. One byte more is enough, even a 0 that starts no valid block.
  EXPECT_EQ(DetectStreamFormat(thirteen), 0);
  head.push_back(0);
  TLuMemoryStream fourteen(head);
  EXPECT_EQ(DetectStreamFormat(fourteen), luftGIF);
}

TEST(GifLoad, CancelStopsTheLoadAndFails)
{
  TFrame f{.Width = 64, .Height = 512, .Indices = Solid(64, 512, 1)};
  auto gif = TGifWriter(64, 512, {Red, Green}).Image(f).Done();
  TLuMemoryStream stream(gif);
  TLumoraIO io;
  int calls = 0;
  io.OnProgress = [&](TLuObject*, int percent) {
    // Acts only on a report from the middle of the load, and once. The flag is set from inside the
    // callback, while the decoder is still running.
    if (percent > 0 && percent < 100 && ++calls == 1) io.SetAbortFlag(true);
  };
  io.Params().GIF_SingleFrame = true;
  EXPECT_FALSE(io.LoadStreamOfType(&stream, luftGIF));
  // Guards the test itself: without a report in between, nothing would have been cancelled.
  EXPECT_GE(calls, 1);
}

}  // namespace
}  // namespace lumora
