// Runs the built lumora tool on fixtures and checks its output files, texts and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "io/BmpFixtures.h"
#include "io/GifFixtures.h"
#include "io/JpegTestUtil.h"
#include "io/PngTestUtil.h"
#include "io/LumoraIO.h"
#include "proc/LumoraProc.h"

using namespace lumora;
using namespace lumora::test;

namespace {

struct RunResult {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

RunResult Lumora(const std::string& args)
{
  const char* dir = std::getenv("LUMORA_TEST_BINARY_DIR");
  const std::string tool = std::string(dir ? dir : ".") + "/lumora";
  TTempFile out(".out"), err(".err");
  RunResult r;
  const int raw = std::system((Quote(tool) + " " + args + " >" + Quote(out.Path()) + " 2>" + Quote(err.Path())).c_str());
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = Slurp(out.Path());
  r.err = Slurp(err.Path());
  return r;
}

// A 24-bit BMP whose pixels follow a colourful pattern.
std::vector<uint8_t> PatternBmp(int w, int h, int seed)
{
  TBmpImage img{.Width = w, .Height = h, .PpmX = 2835, .PpmY = 2835};
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < w; ++x) {
      row.push_back(uint8_t(30 + (x * 37 + seed * 11) % 200));
      row.push_back(uint8_t(20 + (y * 53 + seed * 7) % 210));
      row.push_back(uint8_t(10 + ((x + y) * 29 + seed) % 220));
    }
    AddRow(img.Pixels, row);
  }
  return BuildBmp(img);
}

// An 8-bit gray BMP: Value(x, y) for each pixel.
template <typename F>
std::vector<uint8_t> GrayBmp(int w, int h, F value)
{
  TBmpImage img{.Width = w, .Height = h, .Bits = 8};
  for (int i = 0; i < 256; ++i) img.Palette.push_back(TRGB{uint8_t(i), uint8_t(i), uint8_t(i)});
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < w; ++x) row.push_back(uint8_t(value(x, y)));
    AddRow(img.Pixels, row);
  }
  return BuildBmp(img);
}

std::unique_ptr<TLuBitmap> LoadOrFail(const std::string& path)
{
  auto b = std::make_unique<TLuBitmap>();
  EXPECT_TRUE(LuLoadBitmapFromFile(*b, path)) << path;
  return b;
}

void ExpectSameRGB(TLuBitmap& a, TLuBitmap& b)
{
  ASSERT_EQ(a.Width(), b.Width());
  ASSERT_EQ(a.Height(), b.Height());
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) ASSERT_EQ(a.GetPixelRGB(x, y), b.GetPixelRGB(x, y)) << x << "," << y;
}

TEST(Cli, InfoPrintsFieldsAsTextAndJson)
{
  TTempFile bmp(".bmp", PatternBmp(5, 3, 1));
  const RunResult text = Lumora("info " + Quote(bmp.Path()));
  EXPECT_EQ(text.status, 0) << text.err;
  for (const char* field : {"format:            Windows Bitmap", "size:              5 x 3", "pixel format:      lu24RGB",
                            "bits per sample:   8", "samples per pixel: 3", "dpi:               72 x 72",
                            "frames:            1", "alpha:             no"})
    EXPECT_NE(text.out.find(field), std::string::npos) << field << "\n" << text.out;

  const RunResult json = Lumora("info --json " + Quote(bmp.Path()) + " " + Quote(bmp.Path()));
  EXPECT_EQ(json.status, 0);
  const std::string line = json.out.substr(0, json.out.find('\n'));
  EXPECT_EQ(line, "{\"file\":\"" + bmp.Path() +
                      "\",\"format\":\"Windows Bitmap\",\"width\":5,\"height\":3,\"pixelFormat\":\"lu24RGB\","
                      "\"bitsPerSample\":8,\"samplesPerPixel\":3,\"dpiX\":72,\"dpiY\":72,\"frames\":1,\"alpha\":false}");
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2);
}

TEST(Cli, ConvertRoundTripsThroughPngAndWritesNetpbm)
{
  TTempFile bmp(".bmp", PatternBmp(7, 4, 2)), png(".png"), ppm(".ppm"), pam(".pam");
  ASSERT_EQ(Lumora("convert " + Quote(bmp.Path()) + " " + Quote(png.Path())).status, 0);
  auto original = LoadOrFail(bmp.Path());
  auto back = LoadOrFail(png.Path());
  ExpectSameRGB(*original, *back);

  ASSERT_EQ(Lumora("convert " + Quote(bmp.Path()) + " " + Quote(ppm.Path())).status, 0);
  const std::string p6 = Slurp(ppm.Path());
  ASSERT_EQ(p6.rfind("P6\n7 4\n255\n", 0), 0u);
  ASSERT_EQ(p6.size(), std::string("P6\n7 4\n255\n").size() + 7 * 4 * 3);
  const TRGB c = original->GetPixelRGB(6, 3);
  const size_t last = p6.size() - 3;
  EXPECT_EQ(uint8_t(p6[last]), c.r);
  EXPECT_EQ(uint8_t(p6[last + 1]), c.g);
  EXPECT_EQ(uint8_t(p6[last + 2]), c.b);

  ASSERT_EQ(Lumora("convert " + Quote(bmp.Path()) + " " + Quote(pam.Path())).status, 0);
  EXPECT_EQ(Slurp(pam.Path()).rfind("P7\nWIDTH 7\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", 0), 0u);
}

TEST(Cli, ConvertKeepsAlphaInPng)
{
  TBmpImage img{.HeaderSize = 108, .Width = 2, .Height = 1, .Bits = 32, .Compression = 3,
                .Masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
  AddRow(img.Pixels, {10, 20, 30, 128, 40, 50, 60, 255});
  TTempFile bmp(".bmp", BuildBmp(img)), png(".png");
  ASSERT_EQ(Lumora("convert " + Quote(bmp.Path()) + " " + Quote(png.Path())).status, 0);
  auto back = LoadOrFail(png.Path());
  ASSERT_TRUE(back->HasAlphaChannel());
  EXPECT_EQ(back->GetAlpha(0, 0), 128);
  EXPECT_EQ(back->GetPixelRGB(1, 0), (TRGB{40, 50, 60}));
}

// What the window's Match Colors does: a free-standing component on the loaded source.
std::unique_ptr<TLuBitmap> LibraryMatch(const std::string& source, const std::string& reference, int amount, bool preserve,
                       const TLuMask* sourceMask)
{
  TLumoraProc proc;
  EXPECT_TRUE(LuLoadBitmapFromFile(*proc.CurrentImage(), source));
  auto ref = LoadOrFail(reference);
  EXPECT_TRUE(proc.TransferColors(ref.get(), nullptr, sourceMask, amount, preserve));
  auto out = std::make_unique<TLuBitmap>();
  out->Assign(proc.CurrentImage());
  return out;
}

TEST(Cli, MatchEqualsTheLibraryCall)
{
  TTempFile src(".bmp", PatternBmp(40, 30, 3)), ref(".bmp", PatternBmp(25, 20, 9)), out(".png");
  TTempFile mask(".bmp", GrayBmp(40, 30, [](int x, int) { return x < 20 ? 255 : 0; }));

  struct Case {
    std::string options;
    int amount;
    bool preserve;
    bool masked;
  };
  const Case cases[] = {{"", 100, false, false},
                        {"--amount 40 --preserve-luminance", 40, true, false},
                        {"--source-mask " + Quote(mask.Path()), 100, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const RunResult r = Lumora("match " + Quote(src.Path()) + " " + Quote(ref.Path()) + " " + Quote(out.Path()) + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    TLuMask m;
    if (c.masked) {
      m.Allocate(40, 30, true, 0, 1);
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x) m.SetPixel(x, y, 1);
    }
    auto expected = LibraryMatch(src.Path(), ref.Path(), c.amount, c.preserve, c.masked ? &m : nullptr);
    auto got = LoadOrFail(out.Path());
    ExpectSameRGB(*expected, *got);
  }
}

TEST(Cli, ErrorsAndExitCodes)
{
  TTempFile src(".bmp", PatternBmp(4, 4, 1)), out(".png");
  const std::string missing = src.Path() + ".missing";
  struct Case {
    std::string args;
    int status;
  };
  const Case cases[] = {
      {"", 2},
      {"frobnicate", 2},
      {"convert " + Quote(src.Path()), 2},
      {"convert " + Quote(src.Path()) + " " + Quote(out.Path()) + " --frame x", 2},
      {"convert " + Quote(src.Path()) + " " + Quote(out.Path()) + " --bogus", 2},
      {"match " + Quote(src.Path()) + " " + Quote(src.Path()) + " " + Quote(out.Path()) + " --amount 101", 2},
      {"info " + Quote(missing), 1},
      {"convert " + Quote(missing) + " " + Quote(out.Path()), 1},
      {"match " + Quote(missing) + " " + Quote(src.Path()) + " " + Quote(out.Path()), 1},
  };
  for (const auto& c : cases) {
    const RunResult r = Lumora(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    // Without arguments the tool prints its usage; otherwise one clear line.
    if (!c.args.empty()) EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
  EXPECT_EQ(Lumora("--help").status, 0);
  EXPECT_EQ(Lumora("match --help").status, 0);
}

// A partly decoded image is written, but the tool fails (exit 1) and says so: files cut inside
// their pixel data, whether the format's load fails (BMP, PNG) or completes the image (JPEG with
// the codec's grey rows, GIF with index 0).
TEST(Cli, PartlyDecodedImageIsWrittenButFails)
{
  auto noise = [](int x, int y, int c) { return uint8_t((x * 73 + y * 151 + c * 29) ^ (x * y + c * 7)); };
  jpegtest::JpegFixture jpeg;
  jpeg.width = 320;
  jpeg.height = 240;
  pngtest::PngFixture png;
  png.width = 200;
  png.height = 100;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      for (int c = 0; c < 3; ++c) {
        jpeg.samples.push_back(noise(x, y, c));
        if (x < 200 && y < 100) png.samples.push_back(noise(x, y, c));
      }
  std::vector<uint8_t> indices;
  for (int i = 0; i < 60 * 40; ++i) indices.push_back(noise(i % 60, i / 60, 0));
  const struct {
    const char* Extension;
    std::vector<uint8_t> File;
    double Keep;
    int Width;
  } cases[] = {
      {".bmp", PatternBmp(8, 8, 4), 0.7, 8},
      {".png", pngtest::EncodePng(png), 0.5, 200},
      {".jpg", jpegtest::EncodeJpeg(jpeg), 0.05, 320},
      {".gif", SimpleGif(60, 40, indices, {TRGB{1, 2, 3}, TRGB{200, 100, 50}}), 0.5, 60},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = c.File;
    bytes.resize(size_t(double(bytes.size()) * c.Keep));
    TTempFile cut(c.Extension, bytes), out(".png");
    const RunResult r = Lumora("convert " + Quote(cut.Path()) + " " + Quote(out.Path()));
    EXPECT_EQ(r.status, 1) << c.Extension;
    EXPECT_EQ(r.err, "lumora: " + cut.Path() + " could not be loaded fully\n") << c.Extension;
    EXPECT_EQ(LoadOrFail(out.Path())->Width(), c.Width) << c.Extension;
  }
}

// A refused image: the message says why.
TEST(Cli, RefusedImageSaysWhy)
{
  TBmpImage wide{.Width = (1 << 20) + 1, .Height = 1, .Bits = 8, .Palette = {TRGB{}}};
  wide.Pixels.resize(64);
  TTempFile bmp(".bmp", BuildBmp(wide)), out(".png");
  const RunResult r = Lumora("convert " + Quote(bmp.Path()) + " " + Quote(out.Path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "lumora: cannot load " + bmp.Path() +
                       ": the image is too large: 1048577 x 1 pixels (the size limit is 1048576 pixels a side)\n");
}

TEST(Cli, MatchRejectsUnusableMasks)
{
  TTempFile src(".bmp", PatternBmp(6, 6, 1)), out(".png");
  TTempFile small(".bmp", GrayBmp(3, 3, [](int, int) { return 255; }));
  TTempFile faint(".bmp", GrayBmp(6, 6, [](int, int) { return 1; }));
  RunResult r = Lumora("match " + Quote(src.Path()) + " " + Quote(src.Path()) + " " + Quote(out.Path()) +
                 " --source-mask " + Quote(small.Path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is 3 x 3, the image is 6 x 6"), std::string::npos) << r.err;
  // 36 pixels of weight 1 carry less than one full pixel's weight: the sample is invalid.
  r = Lumora("match " + Quote(src.Path()) + " " + Quote(src.Path()) + " " + Quote(out.Path()) + " --mask8 --source-mask " +
             Quote(faint.Path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unable to match colors"), std::string::npos) << r.err;
}

}  // namespace
