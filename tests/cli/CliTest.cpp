// Runs the built lumora tool on fixtures and checks its output files, texts and exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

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
#include "io/IccFixtures.h"
#include "io/GifFixtures.h"
#include "io/JpegTestUtil.h"
#include "io/PngTestUtil.h"
#include "io/TiffFixtures.h"
#include "io/LumoraIO.h"
#include "proc/LumoraProc.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// Outcome of one run of the tool. A status of -1 means that no normal exit was seen, which no exit
// code can be confused with, since those lie between 0 and 255.
struct RunResult {
  int status = -1;
  std::string out, err;
};

// Reads a whole file in binary mode, so contents can be compared byte for byte. A file that cannot
// be opened gives an empty string, not an error.
std::string Slurp(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Wraps text in single quotes so that the shell passes it on as one word with nothing expanded.
// The text must not contain a single quote itself, as that would end the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs the tool through the shell and waits for it. The shell splits args, so callers quote every
// path themselves. Both output streams go to temporary files of this call and are read back after
// the tool has ended.
RunResult Lumora(const std::string& args)
{
  // The folder of the built tool comes from the environment; without the variable the tool is
  // looked for in the current directory.
  const char* dir = std::getenv("LUMORA_TEST_BINARY_DIR");
  const std::string tool = std::string(dir ? dir : ".") + "/lumora";
  TTempFile out(".out"), err(".err");
  RunResult r;
  const int raw =
      std::system((Quote(tool) + " " + args + " >" + Quote(out.Path()) + " 2>" + Quote(err.Path())).c_str());
  // system() returns a wait status, not the exit code: on Linux, exit code 2 arrives as 512. The
  // macros unpack it, and a run that did not end by a normal exit is reported as -1.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = Slurp(out.Path());
  r.err = Slurp(err.Path());
  return r;
}

// A folder removed with everything in it.
class TOutDir {
public:
  TOutDir()
  {
    // mkdtemp replaces the six X characters in place, so the name has to be a writable local array
    // and not a pointer to a literal. fPath takes its own copy before the array goes out of scope.
    char name[] = "/tmp/lumora_cli_XXXXXX";
    fPath = mkdtemp(name);
  }
  // The folder goes with everything the tool wrote into it, so tests need not track files made
  // under File(). The object must outlive the last check that reads such a file.
  ~TOutDir() { std::system(("rm -rf " + Quote(fPath)).c_str()); }
  std::string File(const std::string& name) const { return fPath + "/" + name; }
  const std::string& Path() const { return fPath; }

private:
  std::string fPath;
};

// A 24-bit BMP whose pixels follow a colourful pattern.
std::vector<uint8_t> PatternBmp(int w, int h, int seed)
{
  // 2835 pixels per metre times 0.0254 is 72.009, which is the 72 dpi the info test expects.
  TBmpImage img{.Width = w, .Height = h, .PpmX = 2835, .PpmY = 2835};
  // A BMP of positive height stores its bottom row first, so rows are added from h - 1 down to 0.
  // Counting upwards would flip the picture, and checks by coordinate would fail.
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < w; ++x) {
      // The bytes of a pixel are blue, green, red, in BMP order. The channels stay within 30 to
      // 229, 20 to 229 and 10 to 229, clear of both ends of the range. For x = 1 and seed = 1,
      // blue is 30 + (37 + 11) % 200 = 78. Different seeds give images of different colours.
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
  // Entry i of the palette is the grey of level i, so the index stored for a pixel is also its
  // grey level.
  for (int i = 0; i < 256; ++i) img.Palette.push_back(LuRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < w; ++x) row.push_back(uint8_t(value(x, y)));
    AddRow(img.Pixels, row);
  }
  return BuildBmp(img);
}

// Loads an image and marks the test as failed if that does not work. It uses EXPECT because
// gtest's ASSERT macros can be used only in functions that return void. The result is never null,
// so a caller can go on after a failure.
std::unique_ptr<TLuBitmap> LoadOrFail(const std::string& path)
{
  auto b = std::make_unique<TLuBitmap>();
  EXPECT_TRUE(LuLoadBitmapFromFile(*b, path)) << path;
  return b;
}

// Compares size and colour, not alpha. The sizes are asserted first so that the loop stays inside
// both images. An ASSERT here leaves this helper alone; the calling test runs on.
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
  for (const char* field : {"format:            Windows Bitmap", "size:              5 x 3",
                            "pixel format:      lu24RGB", "bits per sample:   8", "samples per pixel: 3",
                            "dpi:               72 x 72", "frames:            1", "alpha:             no"})
    EXPECT_NE(text.out.find(field), std::string::npos) << field << "\n" << text.out;

  // The same file is named twice to show that the JSON form writes one object a line: the first
  // line is compared in full, and two line ends are counted in all.
  const RunResult json = Lumora("info --json " + Quote(bmp.Path()) + " " + Quote(bmp.Path()));
  EXPECT_EQ(json.status, 0);
  const std::string line = json.out.substr(0, json.out.find('\n'));
  EXPECT_EQ(line,
            "{\"file\":\"" + bmp.Path() +
                "\",\"format\":\"Windows Bitmap\",\"width\":5,\"height\":3,\"pixelFormat\":\"lu24RGB\","
                "\"bitsPerSample\":8,\"samplesPerPixel\":3,\"dpiX\":72,\"dpiY\":72,\"frames\":1,\"alpha\":false}");
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 2);
}

TEST(Cli, CmsConvertsEmbeddedProfilesAndInfoSaysWhatBecameOfThem)
{
  constexpr int w = 16, h = 8;
  const std::vector<uint8_t> photo = icctest::Photo(w, h), p3 = icctest::DisplayP3();
  // photo holds sRGB numbers, and stored holds the same colours expressed in Display P3.
  // Converting the file back to sRGB should therefore give photo again, while reading the stored
  // numbers as they are should not.
  const std::vector<uint8_t> stored = icctest::Convert(photo, icctest::SRgb(), p3);
  TTempFile good(".png", icctest::PngWithProfile(stored, w, h, p3));
  // The profile is cut to its first 300 bytes, so the PNG does carry a profile, but one that
  // cannot be read.
  TTempFile bad(".png", icctest::PngWithProfile(stored, w, h, std::vector<uint8_t>(p3.begin(), p3.begin() + 300)));
  const struct {
    std::string Args;
    const char* Line;
  } cases[] = {
      {"info " + Quote(good.Path()), "colour profile:    kept (Display P3, RGB display profile)"},
      {"info --cms " + Quote(good.Path()),
       "colour profile:    converted (Display P3, RGB display profile, converted to sRGB)"},
      {"info --cms " + Quote(bad.Path()),
       "colour profile:    dropped (300 bytes, unreadable; dropped, pixels as stored)"},
  };
  for (const auto& c : cases) {
    const RunResult r = Lumora(c.Args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.Line), std::string::npos) << c.Args << "\n" << r.out;
  }
  const RunResult json = Lumora("info --json --cms " + Quote(bad.Path()));
  EXPECT_NE(json.out.find("\"colorProfile\":\"dropped\""), std::string::npos) << json.out;

  // convert --cms writes the sRGB colours; without it the stored numbers.
  TTempFile managed(".png"), plain(".png");
  ASSERT_EQ(Lumora("convert --cms " + Quote(good.Path()) + " " + Quote(managed.Path())).status, 0);
  ASSERT_EQ(Lumora("convert " + Quote(good.Path()) + " " + Quote(plain.Path())).status, 0);
  auto m = LoadOrFail(managed.Path()), p = LoadOrFail(plain.Path());
  // Largest difference from the sRGB photo over all pixels and channels, once for each output
  // file.
  int worstManaged = 0, worstPlain = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        // photo is packed as three bytes a pixel without row padding. For x = 2, y = 1, c = 1 the
        // index is (1 * 16 + 2) * 3 + 1 = 55.
        const int want = photo[(size_t(y) * w + x) * 3 + size_t(c)];
        worstManaged = std::max(worstManaged, std::abs(m->Scanline(y)[3 * x + c] - want));
        worstPlain = std::max(worstPlain, std::abs(p->Scanline(y)[3 * x + c] - want));
      }
  // Two levels are allowed for the rounding of the two conversions, to P3 and back.
  EXPECT_LE(worstManaged, 2);
  // The counterpart check: if the stored numbers were already close to the photo, the check above
  // would pass even when --cms did nothing.
  EXPECT_GT(worstPlain, 10);

  // A mask is weights, not colours: one that embeds a profile (a linear one, which would lighten
  // its greys) weighs the sample as the same mask without it, with --cms too.
  std::vector<uint8_t> weights;
  // Five columns of 255 and eleven of 64, with three equal samples a pixel. The level 64 matters:
  // a tone curve leaves 0 and 255 in place, while 64 read as linear light becomes about 137 in
  // sRGB, so a converted mask would weigh the sample differently.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) weights.insert(weights.end(), 3, uint8_t(x < 5 ? 255 : 64));
  const std::vector<uint8_t> linear =
      icctest::RgbProfile({0.64, 0.33, 0.30, 0.60, 0.15, 0.06}, cmsBuildGamma(nullptr, 1.0), "linear");
  TTempFile tagged(".png", icctest::PngWithProfile(weights, w, h, linear));
  TTempFile untagged(".png", icctest::PngWithProfile(weights, w, h, {}));
  TTempFile withTagged(".ppm"), withUntagged(".ppm");
  // The two runs differ in the mask file and the output name alone. The reference is the file with
  // the unreadable profile, whose pixels stay as stored, so source and reference have different
  // numbers and the match has something to change.
  for (const auto& [mask, out] : {std::pair{&tagged, &withTagged}, std::pair{&untagged, &withUntagged}})
    ASSERT_EQ(Lumora("match --cms --mask8 " + Quote(good.Path()) + " " + Quote(bad.Path()) + " " + Quote(out->Path()) +
                     " --source-mask " + Quote(mask->Path()))
                  .status,
              0);
  EXPECT_EQ(Slurp(withTagged.Path()), Slurp(withUntagged.Path()));
}

TEST(Cli, ConvertRoundTripsThroughPngAndWritesNetpbm)
{
  TTempFile bmp(".bmp", PatternBmp(7, 4, 2)), png(".png"), ppm(".ppm"), pam(".pam");
  ASSERT_EQ(Lumora("convert " + Quote(bmp.Path()) + " " + Quote(png.Path())).status, 0);
  auto original = LoadOrFail(bmp.Path());
  auto back = LoadOrFail(png.Path());
  ExpectSameRGB(*original, *back);

  ASSERT_EQ(Lumora("convert " + Quote(bmp.Path()) + " " + Quote(ppm.Path())).status, 0);
  // rfind with position 0 can match only at the start, so the check below means that the file
  // begins with this header.
  const std::string p6 = Slurp(ppm.Path());
  ASSERT_EQ(p6.rfind("P6\n7 4\n255\n", 0), 0u);
  // 7 * 4 * 3 = 84 bytes of pixels follow the header. Rows are not padded: a BMP row of this width
  // takes 24 bytes, a row here 21.
  ASSERT_EQ(p6.size(), std::string("P6\n7 4\n255\n").size() + 7 * 4 * 3);
  // The last three bytes of a P6 file are the red, green and blue of the bottom right pixel, here
  // (6, 3). Checking them catches both a flipped row order and swapped channels.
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
  // Compression 3 means that the masks say where each channel lies in the 32-bit pixel. The
  // 108-byte header has room for a fourth mask, which is what gives this BMP an alpha channel.
  TBmpImage img{.HeaderSize = 108,
                .Width = 2,
                .Height = 1,
                .Bits = 32,
                .Compression = 3,
                .Masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
  // Pixels are little-endian, so the bytes 10, 20, 30, 128 form 0x801E140A: alpha 128, red 30,
  // green 20, blue 10. The second pixel is opaque and reads back as red 60, green 50, blue 40.
  AddRow(img.Pixels, {10, 20, 30, 128, 40, 50, 60, 255});
  TTempFile bmp(".bmp", BuildBmp(img)), png(".png");
  ASSERT_EQ(Lumora("convert " + Quote(bmp.Path()) + " " + Quote(png.Path())).status, 0);
  auto back = LoadOrFail(png.Path());
  ASSERT_TRUE(back->HasAlphaChannel());
  EXPECT_EQ(back->GetAlpha(0, 0), 128);
  EXPECT_EQ(back->GetPixelRGB(1, 0), (LuRGB(60, 50, 40)));
}

// What the window's Match Colors does: a free-standing component on the loaded source.
std::unique_ptr<TLuBitmap> LibraryMatch(const std::string& source, const std::string& reference, int amount,
                                        bool preserve, const TLuMask* sourceMask)
{
  TLumoraProc proc;
  EXPECT_TRUE(LuLoadBitmapFromFile(*proc.CurrentImage(), source));
  auto ref = LoadOrFail(reference);
  EXPECT_TRUE(proc.TransferColors(ref.get(), nullptr, sourceMask, amount, preserve));
  // The result is copied into a bitmap of its own, because proc is local and ends with this
  // function.
  auto out = std::make_unique<TLuBitmap>();
  out->Assign(proc.CurrentImage());
  return out;
}

TEST(Cli, MatchEqualsTheLibraryCall)
{
  TTempFile src(".bmp", PatternBmp(40, 30, 3)), ref(".bmp", PatternBmp(25, 20, 9)), out(".png");
  // Selects the left half, 20 * 30 = 600 of the 1200 pixels. The mask built by hand in the loop
  // below has to describe the same area.
  TTempFile mask(".bmp", GrayBmp(40, 30, [](int x, int) { return x < 20 ? 255 : 0; }));

  // The options given to the tool, and the same settings as arguments for the library call. The
  // two must agree, or the comparison fails without a fault in either.
  struct Case {
    std::string options;
    int amount;
    bool preserve;
    bool masked;
  };
  // The first case passes no options, so it also pins the tool's defaults: full amount, luminance
  // not preserved, no mask.
  const Case cases[] = {{"", 100, false, false},
                        {"--amount 40 --preserve-luminance", 40, true, false},
                        {"--source-mask " + Quote(mask.Path()), 100, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const RunResult r =
        Lumora("match " + Quote(src.Path()) + " " + Quote(ref.Path()) + " " + Quote(out.Path()) + " " + c.options);
    ASSERT_EQ(r.status, 0) << r.err;
    TLuMask m;
    if (c.masked) {
      m.Allocate(40, 30, true, 0, 1);
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x) m.SetPixel(x, y, 1);
    }
    auto expected = LibraryMatch(src.Path(), ref.Path(), c.amount, c.preserve, c.masked ? &m : nullptr);
    // The output is a PNG, which is lossless, so the pixels can be compared exactly.
    auto got = LoadOrFail(out.Path());
    ExpectSameRGB(*expected, *got);
  }
}

TEST(Cli, ErrorsAndExitCodes)
{
  TTempFile src(".bmp", PatternBmp(4, 4, 1)), out(".png");
  // No such file is created here, so naming it tests a path that does not exist.
  const std::string missing = src.Path() + ".missing";
  struct Case {
    std::string args;
    int status;
  };
  // Exit code 2 stands for a command line that is not accepted, 1 for a valid command that fails
  // on its files. The two --frame cases show the difference: x is not a number, while 1 is a
  // number but names a second frame, as frames count from 0.
  const Case cases[] = {
      {"", 2},
      {"frobnicate", 2},
      {"convert " + Quote(src.Path()), 2},
      {"convert " + Quote(src.Path()) + " " + Quote(out.Path()) + " --frame x", 2},
      {"convert " + Quote(src.Path()) + " " + Quote(out.Path()) + " --frame 1", 1},  // one frame only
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
    if (!c.args.empty()) {
      // Exactly one line end means one message: neither a usage text after it nor a second
      // complaint about the same cause.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
    }
    // Standard output stays empty on failure, so a script that reads it does not take an error
    // text for a result.
    EXPECT_TRUE(r.out.empty()) << c.args;
  }
  EXPECT_EQ(Lumora("--help").status, 0);
  EXPECT_EQ(Lumora("match --help").status, 0);

  // An empty name is named as such, for every command that loads.
  for (const std::string& args : {"convert \"\" " + Quote(out.Path()), std::string("info \"\""),
                                   "match " + Quote(src.Path()) + " \"\" " + Quote(out.Path())}) {
    // The two double quotes reach the shell, which turns them into an empty argument. Without them
    // the argument would vanish and the command would fail for its argument count instead.
    const RunResult r = Lumora(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err, "lumora: no file was named\n") << args;
  }
}

// A partly decoded image is written, but the tool fails (exit 1) and says so: files cut inside
// their pixel data, whether the format's load fails (BMP, PNG) or completes the image (JPEG with
// the codec's grey rows, GIF with index 0).
TEST(Cli, PartlyDecodedImageIsWrittenButFails)
{
  // A fixed pattern that looks like noise. It compresses badly, so pixel data makes up most of the
  // encoded files and a cut falls inside it, yet every run gets the same bytes.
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
        // The PNG takes the top left 200 x 100 corner of the same pattern. As y is the outer loop,
        // its samples still arrive row by row.
        if (x < 200 && y < 100) png.samples.push_back(noise(x, y, c));
      }
  std::vector<uint8_t> indices;
  for (int i = 0; i < 60 * 40; ++i) indices.push_back(noise(i % 60, i / 60, 0));
  const struct {
    const char* Extension;
    std::vector<uint8_t> File;
    // Share of the encoded file that is kept. The headers must survive the cut, since the test
    // expects an image of the full width afterwards.
    double Keep;
    int Width;
  } cases[] = {
      {".bmp", PatternBmp(8, 8, 4), 0.7, 8},
      {".png", pngtest::EncodePng(png), 0.5, 200},
      {".jpg", jpegtest::EncodeJpeg(jpeg), 0.05, 320},
      {".gif", SimpleGif(60, 40, indices, {LuRGB(3, 2, 1), LuRGB(50, 100, 200)}), 0.5, 60},
  };
  TTempFile ref(".bmp", PatternBmp(12, 10, 3));
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = c.File;
    // The fraction is rounded down. For the 8 x 8 BMP with 54 bytes of headers and 192 of pixels,
    // 0.7 of 246 keeps 172 bytes, so 118 bytes of pixels remain: four full rows of 24 and a part
    // of the fifth.
    bytes.resize(size_t(double(bytes.size()) * c.Keep));
    TTempFile cut(c.Extension, bytes), out(".png");
    const RunResult r = Lumora("convert " + Quote(cut.Path()) + " " + Quote(out.Path()));
    EXPECT_EQ(r.status, 1) << c.Extension;
    // Compared as a whole, so this has to be the tool's entire error output.
    EXPECT_EQ(r.err, "lumora: " + cut.Path() + " could not be loaded fully\n") << c.Extension;
    EXPECT_EQ(LoadOrFail(out.Path())->Width(), c.Width) << c.Extension;
    // A batch fails such a source as well, whether or not the reader completed the image.
    TOutDir batch;
    const RunResult m = Lumora("match-many " + Quote(ref.Path()) + " " + Quote(batch.Path()) + " " + Quote(cut.Path()));
    EXPECT_EQ(m.status, 1) << c.Extension;
    // In a batch the message follows a progress prefix that ends in a bracket, so the text is
    // searched for and not compared whole.
    EXPECT_NE(m.err.find("] lumora: " + cut.Path() + " could not be loaded fully\n"), std::string::npos) << m.err;
  }
}

// OUT may name an input file, except where that file holds more than the one image written (a
// multi-page TIFF, a file decoded only in part): the command then fails and the file stays.
TEST(Cli, WritingOverAnInputNeverDropsWhatItHolds)
{
  // Two pages of 4 x 3 RGB pixels, 36 bytes each, filled with the levels 40 and 140. Any write of
  // a single image over this file would lose a page.
  tifftest::Writer pages;
  for (int page = 0; page < 2; ++page)
    pages.Dirs.push_back(tifftest::Image(4, 3, 3, 8, 2, std::vector<uint8_t>(36, uint8_t(40 + page * 100))));
  std::vector<uint8_t> cut = PatternBmp(8, 8, 4);
  cut.resize(cut.size() * 7 / 10);
  TTempFile tiff(".tif", pages.Build()), partly(".bmp", cut), single(".bmp", PatternBmp(4, 3, 2));
  const std::string t = Quote(tiff.Path()), p = Quote(partly.Path()), s = Quote(single.Path());
  // The contents are saved before any command runs and compared after all the refused ones, so
  // damage by any of them shows.
  const std::string before = Slurp(tiff.Path()), cutBefore = Slurp(partly.Path());
  // The TIFF is tried as the source and as the reference, with and without a chosen frame. The
  // fourth command also asks for a LUT, to show that a refusal leaves no other output behind.
  const struct {
    std::string Args;
    const char* Says;
  } refused[] = {
      {"convert " + t + " " + t, "holds 2 frames"},
      {"convert " + t + " " + t + " --frame 1", "holds 2 frames"},
      {"match " + t + " " + s + " " + t, "holds 2 frames"},
      {"match " + s + " " + t + " " + t + " --lut " + Quote(tiff.Path() + ".cube"), "holds 2 frames"},
      {"convert " + p + " " + p, "could not be loaded fully"},
  };
  for (const auto& c : refused) {
    const RunResult r = Lumora(c.Args);
    EXPECT_EQ(r.status, 1) << c.Args;
    EXPECT_NE(r.err.find(c.Says), std::string::npos) << c.Args << ": " << r.err;
    EXPECT_NE(r.err.find("(write to another file)"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(tiff.Path()), before);
  EXPECT_EQ(Slurp(partly.Path()), cutBefore);
  // The stream is good only if the file could be opened, so this checks that the refused match did
  // not create the LUT.
  EXPECT_FALSE(std::ifstream(tiff.Path() + ".cube").good());
  // A file of one complete image may still be replaced by its conversion or its match.
  EXPECT_EQ(Lumora("convert " + s + " " + s).status, 0);
  // The TIFF is the reference here and not the output, so having two pages does not stop the
  // match.
  EXPECT_EQ(Lumora("match " + s + " " + t + " " + s).status, 0);
}

// A refused image: the message says why.
TEST(Cli, RefusedImageSaysWhy)
{
  // The width is 1048576 + 1, one pixel over the limit, so the test also pins the exact boundary.
  TBmpImage wide{.Width = (1 << 20) + 1, .Height = 1, .Bits = 8, .Palette = {TRGB{}}};
  // Only 64 bytes of pixels are given, far fewer than the row needs. The refusal must come from
  // the size in the header, as a complaint about missing data would not match the message expected
  // below.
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
  // Together the pixels weigh 36 / 255, about 0.14 of one full pixel.
  TTempFile faint(".bmp", GrayBmp(6, 6, [](int, int) { return 1; }));
  RunResult r = Lumora("match " + Quote(src.Path()) + " " + Quote(src.Path()) + " " + Quote(out.Path()) +
                       " --source-mask " + Quote(small.Path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is 3 x 3, the image is 6 x 6"), std::string::npos) << r.err;
  // 36 pixels of weight 1 carry less than one full pixel's weight: the sample is invalid.
  r = Lumora("match " + Quote(src.Path()) + " " + Quote(src.Path()) + " " + Quote(out.Path()) +
             " --mask8 --source-mask " + Quote(faint.Path()));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unable to match colors"), std::string::npos) << r.err;
}

// ---- writers, LUTs and batches ----------------------------------------------------------------

void Spit(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
void Spit(const std::string& path, const std::vector<uint8_t>& content)
{
  // Built from a range and not from a C string, so zero bytes in the image data are kept.
  Spit(path, std::string(content.begin(), content.end()));
}

TEST(Cli, ConvertWritesByExtensionWithQuality)
{
  TTempFile bmp(".bmp", PatternBmp(32, 24, 5));
  TOutDir dir;
  auto original = LoadOrFail(bmp.Path());
  // These formats are lossless, so the pixels must come back exactly. The last entry checks that
  // the case of the extension does not matter.
  for (const char* ext : {".png", ".tif", ".tiff", ".bmp", ".PNG"}) {
    const std::string out = dir.File(std::string("a") + ext);
    const RunResult r = Lumora("convert " + Quote(bmp.Path()) + " " + Quote(out));
    ASSERT_EQ(r.status, 0) << ext << ": " << r.err;
    auto back = LoadOrFail(out);
    ExpectSameRGB(*original, *back);
  }
  ASSERT_EQ(Lumora("convert " + Quote(bmp.Path()) + " " + Quote(dir.File("hi.jpg")) + " --quality 98").status, 0);
  ASSERT_EQ(Lumora("convert " + Quote(bmp.Path()) + " " + Quote(dir.File("lo.jpeg")) + " --quality 5").status, 0);
  // JPEG is lossy, so its pixels are not compared. A much smaller file at quality 5 than at 98
  // would be impossible if the option were ignored.
  EXPECT_LT(Slurp(dir.File("lo.jpeg")).size(), Slurp(dir.File("hi.jpg")).size());
  EXPECT_EQ(LoadOrFail(dir.File("lo.jpeg"))->Width(), 32);

  struct Case {
    std::string args;
    int status;
    std::string message;
  };
  // A bad extension, a quality out of range and a match without any output are errors of the
  // command line, so they exit with 2. The missing folder shows up when the file is saved, so it
  // exits with 1.
  const Case cases[] = {
      {"convert " + Quote(bmp.Path()) + " " + Quote(dir.File("a.gif")), 2,
       "cannot write '" + dir.File("a.gif") + "': use one of the extensions .png .jpg .jpeg .tif .tiff .bmp .ppm .pam"},
      {"convert " + Quote(bmp.Path()) + " " + Quote(dir.File("a.jpg")) + " --quality 0", 2,
       "--quality must lie between 1 and 100"},
      {"convert " + Quote(bmp.Path()) + " " + Quote(dir.File("none/a.png")), 1,
       "cannot save \"" + dir.File("none/a.png") + "\": cannot create a file in \"" + dir.File("none") +
           "\": No such file or directory"},
      {"match " + Quote(bmp.Path()) + " " + Quote(bmp.Path()) + " -", 2,
       "OUT - writes no image, so match needs --lut FILE.cube"},
  };
  for (const auto& c : cases) {
    const RunResult r = Lumora(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// ffmpeg's lut3d filter, an independent user of .cube files, re-colours the source as the match
// does, within one level a channel.
TEST(Cli, ExportedLutAppliedByFfmpegGivesTheMatch)
{
  if (std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  TOutDir dir;
  TTempFile src(".bmp", PatternBmp(64, 48, 3)), ref(".bmp", PatternBmp(40, 30, 11));
  // An 8-bit PNG source for ffmpeg: the same pixels as the BMP.
  ASSERT_EQ(Lumora("convert " + Quote(src.Path()) + " " + Quote(dir.File("src.png"))).status, 0);
  // Both rounds reuse the same file names in the folder. Each output is written anew before it is
  // read, and ffmpeg needs -y to overwrite its own.
  for (const char* options : {"", "--amount 60 --preserve-luminance"}) {
    SCOPED_TRACE(options);
    const std::string cube = dir.File("m.cube"), matched = dir.File("m.png"), viaFfmpeg = dir.File("f.png");
    const RunResult r = Lumora("match " + Quote(src.Path()) + " " + Quote(ref.Path()) + " " + Quote(matched) +
                               " --lut " + Quote(cube) + " " + options);
    ASSERT_EQ(r.status, 0) << r.err;
    // OUT - writes the LUT alone, the same one.
    const std::string alone = dir.File("alone.cube");
    ASSERT_EQ(
        Lumora("match " + Quote(src.Path()) + " " + Quote(ref.Path()) + " - --lut " + Quote(alone) + " " + options)
            .status,
        0);
    EXPECT_EQ(Slurp(alone), Slurp(cube));
    // Quote protects the path from the shell alone. In ffmpeg's filter syntax a colon separates
    // options, so the path of the cube must not contain one. The interpolation is named because
    // colours between the grid points of the LUT depend on it.
    const std::string command = "ffmpeg -hide_banner -loglevel error -y -i " + Quote(dir.File("src.png")) +
                                " -vf lut3d=file=" + Quote(cube) + ":interp=trilinear -pix_fmt rgb24 " +
                                Quote(viaFfmpeg);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    auto expected = LoadOrFail(matched);
    auto got = LoadOrFail(viaFfmpeg);
    ASSERT_EQ(got->Width(), 64);
    int maxDiff = 0, differ = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const TRGB a = expected->GetPixelRGB(x, y), b = got->GetPixelRGB(x, y);
        // The difference of a pixel is that of its worst channel, so 3, 0 and 1 count as 3 and not
        // as their sum.
        const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
        maxDiff = std::max(maxDiff, d);
        // The comparison adds 1 for each pixel that is not identical. The number is printed, not
        // tested.
        differ += d != 0;
      }
    // One level is allowed for rounding, as the colours now pass through the table and ffmpeg's
    // interpolation.
    EXPECT_LE(maxDiff, 1);
    // The match must have changed the image, or the comparison proves nothing.
    auto source = LoadOrFail(src.Path());
    int changed = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) changed += !(source->GetPixelRGB(x, y) == expected->GetPixelRGB(x, y));
    // More than 1536 of the 3072 pixels have to differ from the source.
    EXPECT_GT(changed, 64 * 48 / 2);
    std::cout << "[ lut3d    ] " << (*options ? options : "default") << ": max difference " << maxDiff << ", " << differ
              << " of " << 64 * 48 << " pixels differ\n";
  }
}

TEST(Cli, MatchManyEqualsMatchAndReportsEachFile)
{
  TOutDir in, out;
  const std::string ref = in.File("ref.bmp");
  Spit(ref, PatternBmp(30, 20, 8));
  std::vector<std::string> sources;
  // Each source has its own size and pattern, s2 being 22 x 12, so results swapped between
  // parallel jobs could not go unnoticed.
  for (int i = 0; i < 5; ++i) {
    sources.push_back(in.File("s" + std::to_string(i) + ".bmp"));
    Spit(sources.back(), PatternBmp(20 + i, 10 + i, i));
  }
  std::string list;
  for (const auto& s : sources) list += " " + Quote(s);
  // Three jobs share five files, so lines may finish in any order. The checks below therefore
  // count lines and search for text without relying on the sequence.
  RunResult r = Lumora("match-many " + Quote(ref) + " " + Quote(out.Path()) + list + " --jobs 3 --amount 70");
  ASSERT_EQ(r.status, 0) << r.err;
  // Plain lines off a terminal, one a file.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 5) << r.err;
  EXPECT_NE(r.err.find("] " + sources[2] + " -> " + out.File("s2.bmp")), std::string::npos) << r.err;
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string single = in.File("single" + std::to_string(i) + ".bmp");
    ASSERT_EQ(Lumora("match " + Quote(sources[i]) + " " + Quote(ref) + " " + Quote(single) + " --amount 70").status, 0);
    // The batch and the single match must write the same bytes, not merely the same pixels.
    EXPECT_EQ(Slurp(out.File("s" + std::to_string(i) + ".bmp")), Slurp(single)) << i;
  }

  // Existing outputs are kept unless --force; a broken source fails alone; exit 1.
  const std::string before = Slurp(out.File("s0.bmp"));
  // The text starts with the two letters of the BMP signature, but no valid header follows.
  Spit(in.File("broken.bmp"), "BM not really");
  // The broken file stands between two good ones, so the check of s1.png shows that the batch goes
  // on after a failure. With --format png the outputs get new names, and the s0.bmp of the first
  // run is not in the way.
  r = Lumora("match-many " + Quote(ref) + " " + Quote(out.Path()) + " " + Quote(sources[0]) + " " +
             Quote(in.File("broken.bmp")) + " " + Quote(sources[1]) + " --format png --quality 50");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("lumora: cannot load " + in.File("broken.bmp")), std::string::npos) << r.err;
  EXPECT_EQ(LoadOrFail(out.File("s0.png"))->Width(), 20);
  EXPECT_EQ(LoadOrFail(out.File("s1.png"))->Width(), 21);
  // The amount differs from the 70 of the first run. Without that, an output replaced by mistake
  // would look the same as one that was kept, and the --force check below could not see a change.
  r = Lumora("match-many " + Quote(ref) + " " + Quote(out.Path()) + " " + Quote(sources[0]) + " --amount 10");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(out.File("s0.bmp") + " exists (use --force to replace it)"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(out.File("s0.bmp")), before);
  r = Lumora("match-many " + Quote(ref) + " " + Quote(out.Path()) + " " + Quote(sources[0]) + " --amount 10 --force");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Slurp(out.File("s0.bmp")), before);

  // Two sources of one name would write one file: the second fails.
  TOutDir other;
  // Both sources are called s0.bmp, and the output name is formed from the source's name, so both
  // lead to the same file.
  Spit(other.File("s0.bmp"), PatternBmp(9, 9, 1));
  r = Lumora("match-many " + Quote(ref) + " " + Quote(other.Path()) + " " + Quote(sources[0]) + " " +
             Quote(other.File("s0.bmp")));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("would write"), std::string::npos) << r.err;

  // No sources and an unknown format are errors of the command line. A missing output folder is a
  // failure at run time, and the tool does not create the folder.
  EXPECT_EQ(Lumora("match-many " + Quote(ref) + " " + Quote(out.Path())).status, 2);
  EXPECT_EQ(Lumora("match-many " + Quote(ref) + " " + Quote(out.Path()) + list + " --format gif").status, 2);
  EXPECT_EQ(Lumora("match-many " + Quote(ref) + " " + Quote(out.File("none")) + list).status, 1);
  // An OUTDIR that is a file says so.
  const RunResult file = Lumora("match-many " + Quote(ref) + " " + Quote(ref) + list);
  EXPECT_EQ(file.status, 1);
  // The comparison is exact although five sources are given, so the folder has to be reported once
  // and not once for each source.
  EXPECT_EQ(file.err, "lumora: the output folder " + ref + " is not a folder\n");
}

}  // namespace
