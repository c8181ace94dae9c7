// The main operations give the same bytes whether images live in one memory block, in a
// temporary file (every Scanline reuses one row buffer) or in memory segments (rows are not one
// run). Each operation runs once per storage kind; the memory run is the reference.
#include <gtest/gtest.h>

// The fixture writers first: they use names that Qt's headers define as macros.
#include "io/JpegTestUtil.h"
#include "io/TiffFixtures.h"

#include <QImage>
#include <QPixmap>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "io/LuStream.h"
#include "io/LumoraIO.h"
#include "layers/LuRowRender.h"
#include "proc/LuColorTransfer.h"
#include "image/LuOrientation.h"
#include "view/LumoraView.h"

using namespace lumora;

namespace {

enum class TKind { Memory, File, Segments };
const char* KindName(TKind k) { return k == TKind::Memory ? "memory" : k == TKind::File ? "file" : "segments"; }

// What an operation produced, as bytes, and whether every bitmap it showed used the storage
// kind under test.
class TOutput {
public:
  explicit TOutput(TKind kind) : fKind(kind) {}

  // Geometry, the used bytes of every row (unused low bits of a 1-bit row masked), the palette
  // and the alpha channel.
  void Add(const TLuBitmap& b)
  {
    Put(b.Width());
    Put(b.Height());
    Put(b.PixelFormat());
    if (!b.IsEmpty()) Check(b);
    const int64_t used = (int64_t(b.Width()) * b.BitCount() + 7) / 8;
    const int tail = (b.Width() * b.BitCount()) % 8;
    for (int y = 0; y < b.Height() && used > 0; ++y) {
      const uint8_t* p = b.Scanline(y);
      Bytes.insert(Bytes.end(), p, p + used);
      if (tail) Bytes.back() &= uint8_t(0xFF00 >> tail);
    }
    for (const TRGB& c : b.PaletteArray()) Bytes.insert(Bytes.end(), {c.b, c.g, c.r});
    const TLuBitmap* alpha = b.ExistingAlphaChannel();
    Put(alpha ? 1 : 0);
    if (alpha) Add(*alpha);
  }
  void Add(const QImage& image)
  {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    Put(rgb.width());
    Put(rgb.height());
    for (int y = 0; y < rgb.height(); ++y)
      Bytes.insert(Bytes.end(), rgb.constScanLine(y), rgb.constScanLine(y) + 4 * rgb.width());
  }
  void Put(int64_t v)
  {
    for (int k = 0; k < 8; ++k) Bytes.push_back(uint8_t(v >> (8 * k)));
  }

  std::vector<uint8_t> Bytes;
  std::vector<std::string> WrongStorage;

private:
  void Check(const TLuBitmap& b)
  {
    const bool right = fKind == TKind::Memory ? b.Location() == luMemory && !b.IsSegmented()
                       : fKind == TKind::File ? b.Location() == luFile
                                              : b.IsSegmented();
    if (!right) WrongStorage.push_back(std::to_string(b.Width()) + "x" + std::to_string(b.Height()));
  }
  TKind fKind;
};

// A picture with some structure in every channel, converted to Format; with Alpha it carries an
// alpha channel (native alpha for lu32RGB when asked).
std::unique_ptr<TLuBitmap> Picture(TLuPixelFormat format, int w = 37, int h = 21, int seed = 0, bool alpha = true,
                                   bool nativeAlpha = false)
{
  auto b = std::make_unique<TLuBitmap>(w, h, lu24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixels24RGB(x, y,
                        LuRGB(uint8_t((x ^ y) * 13 + seed), uint8_t(x * 5 + y * 29), uint8_t(x * 37 + y * 11 + seed)));
  if (alpha)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b->SetAlpha(x, y, uint8_t(255 - (x * 7 + y * 3 + seed) % 200));
  b->SetPixelFormat(format);
  if (nativeAlpha) b->SetAlphaMode(luAlphaNative);
  return b;
}

// The seven turned or mirrored EXIF orientations.
constexpr int kOrientations[] = {2, 3, 4, 5, 6, 7, 8};

// An EXIF APP1 payload holding only the orientation.
std::vector<uint8_t> ExifOrientation(int orientation)
{
  tifftest::Directory d;
  d.Set(274, tifftest::kShort, {uint64_t(orientation)});
  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
  const auto tiff = tifftest::Single(d);
  exif.insert(exif.end(), tiff.begin(), tiff.end());
  return exif;
}

// Loads File into a new bitmap through the load pipeline, turning it upright.
std::unique_ptr<TLuBitmap> Load(const std::vector<uint8_t>& file, bool tiff)
{
  auto b = std::make_unique<TLuBitmap>();
  TLumoraIO io(b.get());
  io.Params().EnableAdjustOrientation = true;
  TLuMemoryStream stream(file.data(), int64_t(file.size()));
  const bool ok = tiff ? io.LoadStreamOfType(&stream, luftTIFF) : io.LoadStreamOfType(&stream, luftJPEG);
  EXPECT_TRUE(ok);
  return b;
}

std::vector<uint8_t> JpegFile(int orientation)
{
  jpegtest::JpegFixture s;
  s.width = 37;
  s.height = 21;
  s.samples.resize(size_t(s.width) * s.height * 3);
  for (size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = uint8_t(i * 7 + (i / 111) * 31);
  s.markers = {{JPEG_APP0 + 1, ExifOrientation(orientation)}};
  return jpegtest::EncodeJpeg(s);
}

// RGB with unassociated alpha, 23 x 19.
std::vector<uint8_t> TiffFile(int orientation)
{
  std::vector<uint8_t> data(23 * 19 * 4);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 11 + i / 92);
  auto d = tifftest::Image(23, 19, 4, 8, 2, data);
  d.Set(338, tifftest::kShort, {2});
  d.Set(274, tifftest::kShort, {uint64_t(orientation)});
  return tifftest::Single(d);
}

// YCbCr in 2 x 2 blocks (two image rows per stored row), 11 x 9.
std::vector<uint8_t> TiffYCbCrFile()
{
  std::vector<uint8_t> data;
  for (int block = 0; block < 6 * 5; ++block)
    for (int k = 0; k < 6; ++k) data.push_back(uint8_t(block * 29 + k * 47));
  auto d = tifftest::Image(11, 9, 3, 8, 6, data);
  d.Set(530, tifftest::kShort, {2, 2});
  return tifftest::Single(d);
}

// A 1-bit and an 8-bit selection over W x H.
void Masks(int w, int h, TLuMask& m1, TLuMask& m8)
{
  m1.Allocate(w, h, true, -1, 1);
  m8.Allocate(w, h, true, -1, 8);
  for (int y = 1; y < h - 2; ++y)
    for (int x = 2; x < w - 1; ++x) {
      if ((x * y) % 3 != 0) m1.SetPixel(x, y, 1);
      m8.SetPixel(x, y, (x * 9 + y * 17) & 255);
    }
  m1.SyncBoundingBox();
  m8.SyncBoundingBox();
}

// A shown view with an image and a pasted layer, the layer tools on so that frames are drawn.
std::unique_ptr<TLumoraView> ViewWithLayers()
{
  auto view = std::make_unique<TLumoraView>();
  view->resize(260, 190);
  view->SetBackground(clGray);
  view->SetBackgroundOuter(0x336699);
  view->show();
  view->ViewBitmap()->Assign(Picture(lu24RGB, 90, 70, 0, false).get());
  view->IOImageChanged();
  view->AddImageLayer(*Picture(lu24RGB, 40, 30, 9), 20, 15, 40, 30);
  view->AddImageLayer(*Picture(lu8p, 25, 18, 4, false), 50, 30, 31, 45);
  view->SetMouseInteractLayers(mlMoveLayers);
  return view;
}

struct TOperation {
  std::string name;
  std::function<void(TOutput&)> run;
};

std::vector<TOperation> Operations()
{
  std::vector<TOperation> ops;
  for (int o : kOrientations) {
    ops.push_back({"JpegOrientation" + std::to_string(o), [o](TOutput& out) { out.Add(*Load(JpegFile(o), false)); }});
    ops.push_back({"TiffOrientation" + std::to_string(o), [o](TOutput& out) { out.Add(*Load(TiffFile(o), true)); }});
  }
  ops.push_back({"TiffYCbCrBlocks", [](TOutput& out) { out.Add(*Load(TiffYCbCrFile(), true)); }});

  // Every orientation and every format conversion, from each pixel format.
  for (TLuPixelFormat f : {lu1g, lu8p, lu8g, lu16g, lu24RGB, lu32f, luCMYK, lu48RGB, luCIELab, lu32RGB}) {
    ops.push_back({std::string("Orient") + LuPixelFormatName(f), [f](TOutput& out) {
                     const auto source = Picture(f, 37, 21, 0, true, f == lu32RGB);
                     for (int o : kOrientations) {
                       TLuBitmap b(*source);
                       EXPECT_TRUE(LuApplyOrientation(b, o));
                       out.Add(b);
                     }
                   }});
    ops.push_back({std::string("Convert") + LuPixelFormatName(f), [f](TOutput& out) {
                     const auto source = Picture(f);
                     for (int t = lu1g; t < LuPixelFormatCount; ++t) {
                       TLuBitmap b(*source);
                       b.SetPixelFormat(static_cast<TLuPixelFormat>(t));
                       out.Add(b);
                     }
                   }});
  }

  ops.push_back({"TransferInView", [](TOutput& out) {
                   auto view = ViewWithLayers();
                   view->SetLayersCurrent(0);
                   view->SelectRect(10, 8, 61, 50);
                   const auto reference = Picture(lu8p, 50, 40, 77);
                   ASSERT_TRUE(view->Proc()->TransferColors(reference.get(), nullptr, nullptr, 80, false));
                   out.Add(*view->ViewBitmap());
                   view->ClearSelection();
                   ASSERT_TRUE(view->Proc()->TransferColors(reference.get(), nullptr, nullptr, 100, true));
                   out.Add(*view->ViewBitmap());
                 }});
  ops.push_back({"TransferNativeAlpha", [](TOutput& out) {
                   // The sample statistics read rows and native alpha of one bitmap together.
                   const auto target = Picture(lu32RGB, 37, 21, 3, true, true);
                   const auto reference = Picture(lu24RGB, 30, 20, 50);
                   TLuMask m1, m8;
                   Masks(30, 20, m1, m8);
                   EXPECT_TRUE(TransferColorsInRect(target.get(), reference.get(), &m8, nullptr, nullptr, 90, false, 2,
                                                    1, 35, 20, {}, nullptr));
                   out.Add(*target);
                 }});

  ops.push_back({"DrawIntoBackBuffer", [](TOutput& out) {
                   TLuBitmap back(140, 100, lu24RGB, 0x808080);
                   struct Draw {
                     TLuPixelFormat format;
                     bool native;
                     TLuDrawRect dest;
                     TLuDrawStyle style;
                   };
                   TLuDrawStyle blend;
                   blend.Opacity = 0.6;
                   blend.Operation = 2;
                   TLuDrawStyle filtered;
                   filtered.Filter = rfFastLinear;
                   TLuDrawStyle filteredBlend = filtered;
                   filteredBlend.Transparency = 180;
                   const Draw draws[] = {
                       {lu24RGB, false, {3, 2, 111, 63}, {}},             // enlarged, repeated rows
                       {lu8p, false, {-5, 40, 18, 11}, {}},               // reduced, cut at the left
                       {lu32RGB, true, {60, 10, 74, 84}, blend},          // native alpha, combined
                       {lu16g, false, {10, 70, 120, 25}, filtered},       // smoothed enlargement
                       {lu24RGB, false, {90, 50, 13, 9}, filteredBlend},  // smoothed reduction with alpha
                       {lu1g, false, {100, 0, 50, 100}, filtered},
                   };
                   for (const Draw& d : draws) {
                     const auto source = Picture(d.format, 37, 21, 5, true, d.native);
                     EXPECT_TRUE(LuDrawBitmap(*source, back, d.dest, {0, 0, 37, 21}, d.style));
                   }
                   out.Add(back);
                 }});

  ops.push_back({"CopyThroughMask", [](TOutput& out) {
                   TLuMask m1, m8;
                   Masks(37, 21, m1, m8);
                   for (TLuPixelFormat f : {lu24RGB, lu32RGB, lu8g}) {
                     auto dest = Picture(f, 37, 21, 1);
                     const auto source = Picture(f, 37, 21, 99);
                     m1.CopyThroughMask(dest.get(), source.get(), false, false, true);
                     m8.CopyThroughMask(dest.get(), source.get(), false, false, true);
                     // A box-sized source, and a shifted copy within one bitmap.
                     const auto box = Picture(f, m8.X2 - m8.X1 + 1, m8.Y2 - m8.Y1 + 1, 40);
                     m8.CopyThroughMask(dest.get(), box.get(), false, true, true);
                     m8.CopyThroughMask(dest.get(), dest.get(), true, false, false);
                     out.Add(*dest);
                   }
                   auto gray16 = Picture(lu16g, 37, 21, 2);
                   m1.CopyThroughMask(gray16.get(), Picture(lu16g, 37, 21, 8).get(), false, false, true);
                   out.Add(*gray16);
                 }});

  ops.push_back({"CopyRectWithinOneBitmap", [](TOutput& out) {
                   for (TLuPixelFormat f : {lu24RGB, lu1g, lu8g}) {
                     auto b = Picture(f, 37, 21, 6);
                     b->CopyRectTo(b.get(), 3, 2, 7, 5, 25, 15, true);
                     b->CopyRectTo(b.get(), 9, 0, 2, 0, 28, 21, true);  // overlapping in the same rows
                     out.Add(*b);
                   }
                 }});

  ops.push_back({"ViewComposition", [](TOutput& out) {
                   auto view = ViewWithLayers();
                   for (double zoom : {100.0, 170.0, 45.0}) {
                     view->SetZoom(zoom);
                     view->SetZoomFilter(zoom < 100 ? rfFastLinear : rfNone);
                     view->SetDelayZoomFilter(false);
                     const QImage shown = view->grab().toImage();
                     out.Add(view->BackBuffer());
                     out.Add(shown);
                   }
                 }});
  return ops;
}

// Sets the storage every bitmap made from now on takes, with temporary files in their own
// folder; restores the settings at the end.
class TStorageScope {
public:
  TStorageScope(TKind kind, const std::string& dir) : fSaved(LuGlobalSettings())
  {
    LuGlobalSettings().TempDirectory = dir;
    LuGlobalSettings().FileStorageThreshold = kind == TKind::File ? 0 : INT64_MAX;
    LuStorageFaults().FailSingleBlock = kind == TKind::Segments;
  }
  ~TStorageScope()
  {
    LuGlobalSettings() = fSaved;
    LuStorageFaults() = TLuStorageFaults{};
  }
  TStorageScope(const TStorageScope&) = delete;
  TStorageScope& operator=(const TStorageScope&) = delete;

private:
  TLuGlobalSettings fSaved;
};

TEST(StorageParity, MainOperationsGiveTheSameBytesInEveryStorageKind)
{
  char tmpl[] = "/tmp/luparityXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  for (const TOperation& op : Operations()) {
    SCOPED_TRACE(op.name);
    std::vector<uint8_t> reference;
    for (TKind kind : {TKind::Memory, TKind::File, TKind::Segments}) {
      SCOPED_TRACE(KindName(kind));
      TOutput out(kind);
      {
        TStorageScope scope(kind, dir);
        op.run(out);
      }
      ASSERT_FALSE(out.Bytes.empty());
      EXPECT_TRUE(out.WrongStorage.empty()) << "not in " << KindName(kind) << " storage: " << out.WrongStorage.front();
      if (kind == TKind::Memory) {
        reference = out.Bytes;
        continue;
      }
      size_t first = 0;
      while (first < std::min(reference.size(), out.Bytes.size()) && reference[first] == out.Bytes[first]) ++first;
      EXPECT_TRUE(out.Bytes == reference) << "first difference at byte " << first << " of " << reference.size();
    }
  }
  // Every temporary file is gone with its bitmap, so the folder can be removed.
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "temporary files left behind in " << dir;
}

}  // namespace
