// The image writers: round trips through the project's readers and through libpng, libjpeg and
// libtiff, the metadata they carry, the atomic save and its error messages.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "image/LuBitmap.h"
#include "io/BmpFixtures.h"
#include "io/LuCubeLut.h"
#include "io/LuImageSave.h"
#include "io/LumoraIO.h"
#include "io/IccFixtures.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// A temporary folder removed with everything in it.
class TTempDir {
public:
  TTempDir()
  {
    // An unset TMPDIR and an empty one both fall back to /tmp, so the template still starts with a
    // real folder.
    const char* dir = std::getenv("TMPDIR");
    std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/lumora_save_XXXXXX";
    // mkdtemp writes the chosen name over the six X characters of its argument, so it needs a
    // writable buffer with its own terminating zero.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    fPath = mkdtemp(name.data());
  }
  // The single quotes keep a TMPDIR with spaces in it one word for the shell.
  ~TTempDir() { std::system(("rm -rf '" + fPath + "'").c_str()); }
  std::string File(const std::string& name) const { return fPath + "/" + name; }
  const std::string& Path() const { return fPath; }
  // Lists names in the order readdir gives them, unsorted, so the tests compare a single expected
  // entry or just the count. Hidden files are listed as well; a temporary file with a leading dot
  // would not be missed.
  std::vector<std::string> Entries() const
  {
    std::vector<std::string> names;
    if (DIR* d = opendir(fPath.c_str())) {
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

private:
  std::string fPath;
};

// A file that cannot be opened yields an empty string rather than a failure, so comparisons
// against known content catch a missing file too.
std::string Slurp(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on.
void Spit(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// A colourful image of Format; with Alpha a separate channel (or native alpha for lu32RGB).
std::unique_ptr<TLuBitmap> Pattern(TLuPixelFormat format, int w, int h, bool alpha)
{
  // The bitmap starts zeroed, which the lu1g case relies on: it sets bits but does not clear any.
  auto b = std::make_unique<TLuBitmap>(w, h, format, 0);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int x = 0; x < w; ++x) {
      // The products wrap at 256, for example r at x = 7, y = 0 is 259, stored as 3. Each channel
      // has its own factors, so swapped channels or shifted rows change the colours.
      const uint8_t r = uint8_t(x * 37 + y * 3), g = uint8_t(y * 53 + x), bl = uint8_t((x + y) * 29 + 7);
      switch (format) {
        case lu1g:
          // The leftmost pixel is the top bit of its byte: x = 3 sets mask 0x80 >> 3 = 0x10 in
          // byte 0.
          if ((x + y) % 3 == 0) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
          break;
        case lu8g: row[x] = r; break;
        // Both bytes of the sample vary across the row, so a writer that swaps them or drops the
        // low one is noticed.
        case lu16g: reinterpret_cast<uint16_t*>(row)[x] = uint16_t(x * 1031 + y * 257 + 1); break;
        case lu24RGB:
          // Rows hold blue, green, red in memory; PNG and TIFF store red first, so their writers
          // have to reorder.
          row[3 * x] = bl;
          row[3 * x + 1] = g;
          row[3 * x + 2] = r;
          break;
        case lu32RGB:
          row[4 * x] = bl;
          row[4 * x + 1] = g;
          row[4 * x + 2] = r;
          // The fourth byte is filled whether or not alpha was asked for. The alpha mode set after
          // the loops decides if it counts as alpha or as filler that must not leak into the file.
          row[4 * x + 3] = uint8_t(x * 11 + y);
          break;
        case lu48RGB: {
          auto* p = reinterpret_cast<uint16_t*>(row) + 3 * x;
          p[0] = uint16_t(x * 2311 + 5);
          p[1] = uint16_t(y * 1777 + 3);
          p[2] = uint16_t((x ^ y) * 997 + 1);
          break;
        }
        default: break;
      }
    }
  }
  if (format == lu32RGB) {
    b->SetAlphaMode(alpha ? luAlphaNative : luAlphaNone);
  } else if (alpha) {
    // The values stay within a byte for the sizes used with alpha: a 19 x 7 image ends at 255 - 18
    // * 9 - 6 = 87.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b->SetAlpha(x, y, uint8_t(255 - x * 9 - y));
  }
  return b;
}

// Reads a file back with the project's own reader. The load starts from fresh parameters, so what
// the caller's Params held before is overwritten and not used as input. A failed load is recorded
// as a test failure, yet the bitmap is still returned.
std::unique_ptr<TLuBitmap> Load(const std::string& path, TIOParams* params = nullptr, bool native = true)
{
  auto b = std::make_unique<TLuBitmap>();
  TIOParams p;
  p.NativePixelFormat = native;
  EXPECT_TRUE(LuLoadBitmapFromFile(*b, path, &p)) << path;
  if (params) *params = p;
  return b;
}

// Same colours and alpha pixel by pixel; with Raw also the same row bytes (16-bit formats).
void ExpectSameImage(TLuBitmap& expected, TLuBitmap& got, bool raw)
{
  // The size checks come first because the loops index both images by the expected size. An ASSERT
  // here leaves this function alone; the calling test carries on.
  ASSERT_EQ(got.Width(), expected.Width());
  ASSERT_EQ(got.Height(), expected.Height());
  const bool alpha = expected.HasAlphaChannel();
  ASSERT_EQ(got.HasAlphaChannel(), alpha);
  for (int y = 0; y < expected.Height(); ++y) {
    if (raw) {
      ASSERT_EQ(got.PixelFormat(), expected.PixelFormat());
      // The byte count rounds down for lu1g: 19 pixels give 19 * 1 / 8 = 2 whole bytes. The last
      // three pixels and the padding bits are not part of it, and the colour loop below covers
      // those pixels.
      ASSERT_EQ(std::memcmp(got.Scanline(y), expected.Scanline(y), size_t(expected.Width()) * expected.BitCount() / 8),
                0)
          << "row " << y;
    }
    for (int x = 0; x < expected.Width(); ++x) {
      ASSERT_EQ(got.GetPixelRGB(x, y), expected.GetPixelRGB(x, y)) << x << "," << y;
      if (alpha) {
        ASSERT_EQ(got.GetAlpha(x, y), expected.GetAlpha(x, y)) << x << "," << y;
      }
    }
  }
}

// For saves that should succeed: the error text goes into the test log and the result is returned,
// so a caller can stop with ASSERT_TRUE. Tests that expect an error call LuSaveToFile themselves.
bool Save(TLuBitmap& b, const std::string& path, const TLuSaveOptions& o = {})
{
  std::string error;
  const bool ok = LuSaveToFile(b, path, o, error);
  EXPECT_TRUE(ok) << error;
  return ok;
}

// An ICC profile whose filler bytes the writers must carry over unchanged.
std::vector<uint8_t> TestProfile() { return icctest::IccProfile(300); }

// An EXIF block as a JPEG stores it: orientation 6 and a resolution unit, little-endian.
std::vector<uint8_t> TestExif()
{
  // Offsets inside the block count from the first 'I' at index 6. The directory offset 8 therefore
  // points at index 14, which holds the entry count 2. Entries of 12 bytes start at 16 and 28,
  // each with its value in the last four bytes, so the orientation sits at index 24.
  std::vector<uint8_t> e = {'E',  'x',  'i',  'f',  0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                            2,    0,    0x12, 0x01, 3, 0, 1,   0,   0,  0, 6, 0, 0, 0,  // orientation 6
                            0x28, 0x01, 3,    0,    1, 0, 0,   0,   2,  0, 0, 0,        // resolution unit 2
                            0,    0,    0,    0};
  return e;
}

// ---- round trips ------------------------------------------------------------------------------

struct TRoundTrip {
  // Also used as the file name, without the extension.
  const char* Name;
  TLuPixelFormat Format;
  bool Alpha;
  // When false, only size, alpha and colours are compared, because the pixels may come back in
  // another layout.
  bool Raw;  // the reader gives the same pixel format back
};

// Covers each layout with its alpha variants: a separate alpha channel for lu24RGB and lu8g,
// native alpha for lu32RGB, and lu32RGB whose fourth byte is mere filler.
const TRoundTrip kLossless[] = {
    {"rgb", lu24RGB, false, true},   {"rgb_alpha", lu24RGB, true, false}, {"rgba_native", lu32RGB, true, false},
    {"rgbx", lu32RGB, false, false}, {"gray", lu8g, false, true},         {"gray_alpha", lu8g, true, false},
    {"gray16", lu16g, false, true},  {"rgb48", lu48RGB, false, true},     {"bilevel", lu1g, false, true},
};

TEST(ImageSave, PngAndTiffRoundTripEveryLayout)
{
  TTempDir dir;
  struct TFile {
    const char* Ext;
    TLuTiffCompression Compression;
  };
  // Four kinds of file times nine layouts make 36 round trips. The first two TIFF rows share the
  // path, so the LZW save also replaces an existing file.
  const TFile files[] = {{"png", {}},
                         {"tif", TLuTiffCompression::None},
                         {"tif", TLuTiffCompression::LZW},
                         {"tiff", TLuTiffCompression::Deflate}};
  for (const auto& file : files)
    for (const auto& c : kLossless) {
      SCOPED_TRACE(std::string(c.Name) + "." + file.Ext + " compression " + std::to_string(int(file.Compression)));
      // A width of 19 is not a multiple of 8, so bilevel rows end in the middle of a byte and row
      // padding is exercised.
      auto image = Pattern(c.Format, 19, 7, c.Alpha);
      const std::string path = dir.File(std::string(c.Name) + "." + file.Ext);
      TLuSaveOptions o;
      o.TiffCompression = file.Compression;
      ASSERT_TRUE(Save(*image, path, o));
      auto back = Load(path);
      // The 16-bit PNG RGB reader gives 8 bits unless asked otherwise; colours still agree.
      ExpectSameImage(*image, *back, c.Raw && !(c.Format == lu48RGB && std::string(file.Ext) == "png"));
    }
}

TEST(ImageSave, BmpRoundTripsAt24And32Bits)
{
  TTempDir dir;
  for (const auto& c : kLossless) {
    if (c.Format == lu16g || c.Format == lu48RGB) continue;  // 8 bits a sample in BMP
    SCOPED_TRACE(c.Name);
    // At 13 pixels a 24-bit row takes 39 bytes, which BMP pads to 40; a writer or reader that
    // forgets the padding shifts every row after the first.
    auto image = Pattern(c.Format, 13, 5, c.Alpha);
    const std::string path = dir.File(std::string(c.Name) + ".bmp");
    ASSERT_TRUE(Save(*image, path));
    const std::string bytes = Slurp(path);
    // Offset 28 is the low byte of the bit count: 14 bytes of file header plus 14 into the info
    // header. The "rgbx" case expects 24, since its filler byte is not alpha.
    EXPECT_EQ(uint8_t(bytes[28]), c.Alpha ? 32 : 24);
    auto back = Load(path, nullptr, false);
    ExpectSameImage(*image, *back, false);
  }
  auto opaque = Pattern(lu24RGB, 3, 2, false);
  TLuSaveOptions o;
  // Forcing 32 bits on an image without alpha must fill the fourth byte with 255, or the picture
  // would load as transparent.
  o.BmpBits = 32;
  ASSERT_TRUE(Save(*opaque, dir.File("forced.bmp"), o));
  auto back = Load(dir.File("forced.bmp"), nullptr, false);
  EXPECT_EQ(back->GetPixelRGB(2, 1), opaque->GetPixelRGB(2, 1));
  EXPECT_EQ(back->GetAlpha(2, 1), 255);
}

// libpng decodes what the writer stored, 16-bit samples included, and finds iCCP and pHYs.
TEST(ImageSave, PngAgainstLibpng)
{
  TTempDir dir;
  auto image = Pattern(lu48RGB, 9, 4, true);
  image->ColorProfile().Data = TestProfile();
  TIOParams meta;
  // Different values for the two axes show up an exchange of x and y.
  meta.SetResolution(150, 72);
  TLuSaveOptions o;
  o.Metadata = &meta;
  ASSERT_TRUE(Save(*image, dir.File("a.png"), o));

  FILE* f = std::fopen(dir.File("a.png").c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here with a nonzero value, so a broken file fails the
  // assertion instead of being read further.
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, f);
  // The identity transform leaves the samples as the file stores them, 16 bits with the high byte
  // first; hence the shifts in the loop below.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  EXPECT_EQ(png_get_bit_depth(png, info), 16);
  EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB_ALPHA);
  png_bytepp rows = png_get_rows(png, info);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) {
      // Four samples of two bytes each make 8 bytes a pixel.
      const png_bytep p = rows[y] + 8 * x;
      const TRGB48 e = image->Pixels48RGB(x, y);
      ASSERT_EQ((p[0] << 8 | p[1]), e.r);
      ASSERT_EQ((p[2] << 8 | p[3]), e.g);
      ASSERT_EQ((p[4] << 8 | p[5]), e.b);
      // The bitmap's alpha has 8 bits and is widened by repeating the byte: 255 * 257 = 65535, and
      // 0x80 becomes 0x8080.
      ASSERT_EQ((p[6] << 8 | p[7]), image->GetAlpha(x, y) * 257);
    }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  ASSERT_TRUE(png_get_iCCP(png, info, &name, &compression, &profile, &length));
  // The profile still belongs to the info struct, so it is copied into a vector and compared
  // before png_destroy_read_struct frees it.
  EXPECT_EQ(std::vector<uint8_t>(profile, profile + length), TestProfile());
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  ASSERT_TRUE(png_get_pHYs(png, info, &rx, &ry, &unit));
  // pHYs counts pixels per metre: 150 / 0.0254 = 5905.5 rounds to 5906, and 72 / 0.0254 = 2834.6
  // to 2835. The reader has to round as well to get back from 5906 to 150 below.
  EXPECT_EQ(rx, 5906u);  // 150 dpi
  EXPECT_EQ(ry, 2835u);  // 72 dpi
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);

  TIOParams back;
  Load(dir.File("a.png"), &back);
  EXPECT_EQ(back.InputICCProfile.Data, TestProfile());
  EXPECT_EQ(back.DpiX(), 150);
  EXPECT_EQ(back.DpiY(), 72);
}

// Everything is copied out of the decompressor, so the values outlive it. HSamp and VSamp are
// those of the first component, the luma of a colour file.
struct TJpegFile {
  int Width = 0, Height = 0, Components = 0, HSamp = 0, VSamp = 0;
  std::vector<uint8_t> Pixels, Profile, Exif;
  int DensityUnit = 0, XDensity = 0;
};

TJpegFile ReadWithLibjpeg(const std::string& path)
{
  TJpegFile out;
  FILE* f = std::fopen(path.c_str(), "rb");
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  // The standard error handler ends the process on a fatal error, so a file libjpeg rejects stops
  // the whole test program rather than failing one test.
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  // Markers have to be requested before jpeg_read_header, which otherwise skips them. APP1 holds
  // the EXIF block, and jpeg_read_icc_profile puts the profile together from the saved APP2
  // segments.
  jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  out.HSamp = d.comp_info[0].h_samp_factor;
  out.VSamp = d.comp_info[0].v_samp_factor;
  out.DensityUnit = d.density_unit;
  out.XDensity = d.X_density;
  JOCTET* icc = nullptr;
  unsigned iccLength = 0;
  // The library allocates the joined profile with malloc and hands it over, so it is freed here
  // after copying.
  if (jpeg_read_icc_profile(&d, &icc, &iccLength)) {
    out.Profile.assign(icc, icc + iccLength);
    std::free(icc);
  }
  // With several APP1 segments the last one would be kept. The data begins at the "Exif"
  // identifier, without the marker and its length.
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1) out.Exif.assign(m->data, m->data + m->data_length);
  jpeg_start_decompress(&d);
  out.Width = int(d.output_width);
  out.Height = int(d.output_height);
  out.Components = d.output_components;
  out.Pixels.resize(size_t(out.Width) * out.Height * out.Components);
  // jpeg_read_scanlines advances output_scanline itself. The row pointer is derived from that
  // counter, so each pass lands one row further.
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.Pixels.data() + size_t(d.output_scanline) * out.Width * out.Components;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  return out;
}

TEST(ImageSave, JpegQualityChromaAndMetadataAgainstLibjpeg)
{
  TTempDir dir;
  // Smooth colours, so the quality's effect shows as a small error.
  auto image = std::make_unique<TLuBitmap>(64, 48, lu24RGB, 0);
  // None of the channels wraps: red runs from 200 down to 137, green from 100 to 147 and blue from
  // 0 to 189. A jump from 255 to 0 would be a hard edge and spoil the error limits.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) image->SetPixels24RGB(x, y, LuRGB(uint8_t(200 - x), uint8_t(100 + y), uint8_t(x * 3)));
  image->ColorProfile().Data = TestProfile();
  TIOParams meta;
  meta.EXIF.HasData = true;
  meta.EXIF.Raw = TestExif();
  meta.SetResolution(200, 200);

  struct Case {
    int Quality;
    TLuJpegChroma Chroma;
    int Samp;
    double MaxMeanError;
  };
  // With 4:2:0 the luma is sampled twice as densely both ways, so its factors are 2; with 4:4:4
  // they are 1. The error limits are mean differences per sample on the 0 to 255 scale. Quality 10
  // must stay last, because its size is compared with the case before it.
  const Case cases[] = {{92, TLuJpegChroma::Subsampled420, 2, 2.0},
                        {100, TLuJpegChroma::Full444, 1, 0.8},
                        {10, TLuJpegChroma::Subsampled420, 2, 12.0}};
  size_t previousSize = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Quality);
    TLuSaveOptions o;
    o.JpegQuality = c.Quality;
    o.JpegChroma = c.Chroma;
    o.Metadata = &meta;
    const std::string path = dir.File("q" + std::to_string(c.Quality) + ".jpg");
    ASSERT_TRUE(Save(*image, path, o));
    const TJpegFile j = ReadWithLibjpeg(path);
    ASSERT_EQ(j.Width, 64);
    ASSERT_EQ(j.Components, 3);
    EXPECT_EQ(j.HSamp, c.Samp);
    EXPECT_EQ(j.VSamp, c.Samp);
    double error = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const TRGB e = image->Pixels24RGB(x, y);
        const uint8_t* p = j.Pixels.data() + (size_t(y) * 64 + x) * 3;
        error += std::abs(p[0] - e.r) + std::abs(p[1] - e.g) + std::abs(p[2] - e.b);
      }
    // The sum covers 64 * 48 * 3 = 9216 samples.
    EXPECT_LT(error / (64 * 48 * 3), c.MaxMeanError);
    EXPECT_EQ(j.Profile, TestProfile());
    // Unit 1 means dots per inch.
    EXPECT_EQ(j.DensityUnit, 1);
    EXPECT_EQ(j.XDensity, 200);
    // The EXIF block keeps its fields, with the orientation now 1.
    std::vector<uint8_t> upright = TestExif();
    // Index 24 is the low byte of the orientation value in TestExif.
    upright[24] = 1;
    EXPECT_EQ(j.Exif, upright);
    // The previous file is the one at quality 100 with the same metadata, so the size difference
    // comes from the image data.
    if (c.Quality == 10) {
      EXPECT_LT(Slurp(path).size(), previousSize);
    }
    previousSize = Slurp(path).size();

    TIOParams back;
    auto loaded = Load(path, &back, false);
    EXPECT_EQ(back.InputICCProfile.Data, TestProfile());
    EXPECT_EQ(back.EXIF.Orientation, 1);
    EXPECT_EQ(loaded->Width(), 64);
  }

  // A load told not to turn the pixels keeps the file's orientation, and so does the file.
  meta.EXIF.Orientation = 6;
  TLuSaveOptions kept;
  kept.Metadata = &meta;
  ASSERT_TRUE(Save(*image, dir.File("turned.jpg"), kept));
  EXPECT_EQ(ReadWithLibjpeg(dir.File("turned.jpg")).Exif, TestExif());

  // Gray images stay gray; lu32RGB rows go in with their filler byte.
  auto gray = Pattern(lu8g, 16, 8, false);
  ASSERT_TRUE(Save(*gray, dir.File("g.jpg")));
  EXPECT_EQ(ReadWithLibjpeg(dir.File("g.jpg")).Components, 1);
  auto rgbx = Pattern(lu32RGB, 16, 8, true);
  TLuSaveOptions best;
  best.JpegQuality = 100;
  best.JpegChroma = TLuJpegChroma::Full444;
  ASSERT_TRUE(Save(*rgbx, dir.File("x.jpg"), best));
  const TJpegFile x = ReadWithLibjpeg(dir.File("x.jpg"));
  // Index 17 is pixel (1, 1) of a 16 pixel wide row. There red is 37 + 3 = 40 and blue is 2 * 29 +
  // 7 = 65, so exchanged channels miss the tolerance of 6 by far.
  EXPECT_NEAR(x.Pixels[3 * 17 + 0], rgbx->GetPixelRGB(1, 1).r, 6);
  EXPECT_NEAR(x.Pixels[3 * 17 + 2], rgbx->GetPixelRGB(1, 1).b, 6);
}

TEST(ImageSave, TiffAgainstLibtiff)
{
  TTempDir dir;
  auto image = Pattern(lu24RGB, 21, 6, true);
  image->ColorProfile().Data = TestProfile();
  TIOParams meta;
  meta.SetResolution(300, 150);
  for (const auto compression : {TLuTiffCompression::None, TLuTiffCompression::LZW, TLuTiffCompression::Deflate}) {
    SCOPED_TRACE(int(compression));
    TLuSaveOptions o;
    o.TiffCompression = compression;
    o.Metadata = &meta;
    const std::string path = dir.File("a.tif");
    ASSERT_TRUE(Save(*image, path, o));
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    // TIFFGetField is variadic and stores through untyped pointers, so each variable needs exactly
    // the type libtiff uses for its tag; a wider or narrower one would be filled wrongly without a
    // compile error.
    uint16_t comp = 0, spp = 0, bps = 0, extraCount = 0, unit = 0;
    uint16_t* extra = nullptr;
    float xres = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &comp);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bps);
    // The pointer returned for the extra samples, like the one for the profile below, refers to
    // memory of the open file, so both are checked before TIFFClose.
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    EXPECT_EQ(comp, compression == TLuTiffCompression::None  ? COMPRESSION_NONE
                    : compression == TLuTiffCompression::LZW ? COMPRESSION_LZW
                                                             : COMPRESSION_ADOBE_DEFLATE);
    EXPECT_EQ(spp, 4);
    EXPECT_EQ(bps, 8);
    ASSERT_EQ(extraCount, 1);
    // Unassociated alpha means the colours are not multiplied by it, which is why the samples
    // below can be compared with the image directly.
    EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);
    EXPECT_EQ(xres, 300.0f);
    EXPECT_EQ(unit, RESUNIT_INCH);
    uint32_t iccLength = 0;
    void* icc = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccLength, &icc));
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccLength), TestProfile());
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    // Rows are read in ascending order, as compressed strips can be decoded only from their start
    // onwards.
    for (uint32_t y = 0; y < 6; ++y) {
      ASSERT_EQ(TIFFReadScanline(t, row.data(), y), 1);
      for (int x = 0; x < 21; ++x) {
        const TRGB e = image->GetPixelRGB(x, int(y));
        ASSERT_EQ(row[4 * x], e.r);
        ASSERT_EQ(row[4 * x + 1], e.g);
        ASSERT_EQ(row[4 * x + 2], e.b);
        ASSERT_EQ(row[4 * x + 3], image->GetAlpha(x, int(y)));
      }
    }
    TIFFClose(t);
  }
}

// Formats without a layout of their own go through their RGB meaning, a row at a time.
TEST(ImageSave, OtherPixelFormatsAreWrittenAsTheirColours)
{
  TTempDir dir;
  for (const TLuPixelFormat f : {lu8p, luCMYK, luCIELab, lu32f}) {
    SCOPED_TRACE(LuPixelFormatName(f));
    auto image = Pattern(lu24RGB, 11, 3, false);
    // The conversion may itself change colours, for example with a palette, so the loaded file is
    // compared with the converted image and not with the original pattern.
    image->SetPixelFormat(f);
    ASSERT_TRUE(Save(*image, dir.File("o.png")));
    auto back = Load(dir.File("o.png"), nullptr, false);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x) ASSERT_EQ(back->GetPixelRGB(x, y), image->GetPixelRGB(x, y)) << x << "," << y;
  }
}

// ---- the atomic save and its errors -----------------------------------------------------------

TEST(ImageSave, FailedWriteLeavesTheOldFileIntact)
{
  TTempDir dir;
  const std::string target = dir.File("keep.png");
  Spit(target, "the old content");
  // A mode that neither 0600 nor the usual 0644 for new files would give by accident; the end of
  // the test looks for it on the replaced file.
  chmod(target.c_str(), 0640);
  auto big = Pattern(lu24RGB, 400, 300, false);
  for (int y = 0; y < 300; ++y)  // noise, so that the file is large
    for (int x = 0; x < 400; ++x)
      big->SetPixels24RGB(x, y, LuRGB(uint8_t(y * 97 + x * 13), uint8_t(x * 31 ^ y), uint8_t(x * y * 7919 >> 3)));

  // The disk fills: files may grow to 4 KB only.
  std::string error;
  {
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. While it
    // is ignored, the write fails with EFBIG instead, the "File too large" of the expected
    // message.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Lowering just the soft limit leaves the hard one alone, so the old value can be restored
    // without special rights.
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool ok = LuSaveToFile(*big, target, {}, error);
    // The limit and the signal handler apply to the whole process, so both are put back before any
    // expectation prints or writes something.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
  }
  EXPECT_EQ(error, "cannot save \"" + target + "\": write error: File too large");
  EXPECT_EQ(Slurp(target), "the old content");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.png"});  // no temporary file left

  // An encoder that refuses leaves it alone too.
  TLuSaveOptions bad;
  bad.JpegQuality = 0;
  const std::string jpg = dir.File("keep.jpg");
  Spit(jpg, "old jpeg");
  // The string still holds the previous message, so this also shows that a new failure replaces
  // it.
  EXPECT_FALSE(LuSaveToFile(*big, jpg, bad, error));
  EXPECT_EQ(error, "cannot save \"" + jpg + "\": the JPEG quality must lie between 1 and 100, not 0");
  EXPECT_EQ(Slurp(jpg), "old jpeg");

  // A save that succeeds replaces the file and keeps its permissions.
  ASSERT_TRUE(Save(*big, target));
  struct stat st {};
  stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(Load(target)->Width(), 400);
  // These are keep.png and keep.jpg; the successful save left no temporary file either.
  EXPECT_EQ(dir.Entries().size(), 2u);
}

TEST(ImageSave, ReplacingThroughALinkKeepsTheLink)
{
  TTempDir dir;
  Spit(dir.File("real.bmp"), "x");
  // The link's target is relative and resolves in the link's own folder, not in the working
  // directory of the test.
  ASSERT_EQ(symlink("real.bmp", dir.File("link.bmp").c_str()), 0);
  auto image = Pattern(lu24RGB, 4, 4, false);
  ASSERT_TRUE(Save(*image, dir.File("link.bmp")));
  struct stat st {};
  // lstat describes the link itself; stat would follow it and report a regular file even when the
  // link survived.
  lstat(dir.File("link.bmp").c_str(), &st);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(Load(dir.File("real.bmp"))->Width(), 4);
}

TEST(ImageSave, EachErrorIsReported)
{
  TTempDir dir;
  auto image = Pattern(lu24RGB, 4, 4, false);
  TLuBitmap empty;
  auto wide = std::make_unique<TLuBitmap>(70000, 1, lu8g, 0);
  TLuSaveOptions bmp16;
  bmp16.BmpBits = 16;
  // An ordinary file that one case uses as if it were a folder, to get "Not a directory".
  Spit(dir.File("plain"), "");
  // The folder's name ends in .png, so the format is recognised and the save gets as far as
  // noticing the folder.
  const std::string folder = dir.File("sub.png");
  mkdir(folder.c_str(), 0755);
  struct Case {
    // Not owned: the bitmaps are declared before the table and outlive it.
    TLuBitmap* Image;
    std::string File;
    TLuSaveOptions Options;
    std::string Message;  // after "cannot save "<file>": "
  };
  const Case cases[] = {
      {image.get(), dir.File("a.xyz"), {}, "no image writer for \".xyz\" files"},
      {image.get(), dir.File("noext"), {}, "the name has no extension to choose the format by"},
      {image.get(), dir.File("a.gif"), {}, "no image writer for \".gif\" files"},
      {&empty, dir.File("e.png"), {}, "the image is empty"},
      {image.get(),
       dir.File("missing/a.png"),
       {},
       "cannot create a file in \"" + dir.File("missing") + "\": No such file or directory"},
      {image.get(),
       dir.File("plain/a.png"),
       {},
       "cannot create a file in \"" + dir.File("plain") + "\": Not a directory"},
      {image.get(), folder, {}, "it is a folder"},
      {image.get(), dir.File("b.bmp"), bmp16, "BMP files are written with 24 or 32 bits a pixel, not 16"},
      {wide.get(), dir.File("w.jpg"), {}, "JPEG cannot hold images wider or taller than 65,500 pixels"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(LuSaveToFile(*c.Image, c.File, c.Options, error)) << c.File;
    EXPECT_EQ(error, "cannot save \"" + c.File + "\": " + c.Message);
  }
  // A count of two shows that none of the failed saves left a target or a temporary file behind.
  EXPECT_EQ(dir.Entries().size(), 2u);  // "plain" and "sub.png" only

  // A folder the user may not write to (permissions do not bind root).
  if (geteuid() != 0) {
    const std::string locked = dir.File("locked");
    mkdir(locked.c_str(), 0555);
    std::string error;
    EXPECT_FALSE(LuSaveToFile(*image, locked + "/a.png", {}, error));
    EXPECT_EQ(error,
              "cannot save \"" + locked + "/a.png\": cannot create a file in \"" + locked + "\": Permission denied");
    chmod(locked.c_str(), 0755);
  }

  // A stream that takes nothing: every writer reports the failure.
  class TFull : public TLuMemoryStream {
  public:
    // Reports zero bytes written, whatever was asked. The writers must compare the returned count
    // to notice, as nothing is thrown.
    int64_t Write(const void*, int64_t) override { return 0; }
  };
  for (const int type : {luftPNG, luftJPEG, luftTIFF, luftBMP}) {
    TFull full;
    std::string error;
    EXPECT_FALSE(LuSaveToStream(*image, full, type, {}, error)) << type;
    // A stream has no file name, so the message lacks the "cannot save" part that LuSaveToFile
    // puts in front.
    EXPECT_EQ(error, "write error") << type;
  }
}

// ---- the .cube LUT -----------------------------------------------------------------------------

TEST(CubeLut, HoldsTheLatticeRedFastestToTheLastBit)
{
  TransferParameters params;
  // Each channel has its own ratio and offset, so a table with exchanged channels does not match.
  params.Ratio = {1.3, 0.7, 1.6};
  params.Offset = {0.05, -0.02, 0.03};
  params.Amount = 0.8;
  // The expected nodes come from the project's own cube builder with the same parameters; the test
  // is about the text keeping them, not about the transfer itself.
  const std::vector<float> cube = detail::BuildColorCube(params, detail::ComputeBlackPoint(params));
  std::istringstream in(LuCubeLutText(params, "test"));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "TITLE \"test\"");
  std::getline(in, line);
  EXPECT_EQ(line, "LUT_3D_SIZE 33");
  std::getline(in, line);
  EXPECT_EQ(line, "DOMAIN_MIN 0.0 0.0 0.0");
  std::getline(in, line);
  EXPECT_EQ(line, "DOMAIN_MAX 1.0 1.0 1.0");
  int n = 0;
  double r = 0, g = 0, b = 0;
  // Reading stops at the end of the text or at the first thing that is not a number. The count
  // after the loop tells a complete table from a short one.
  while (in >> r >> g >> b) {
    const int ri = n % 33, gi = n / 33 % 33, bi = n / (33 * 33);
    const float* node = cube.data() + ri * detail::CubeStrideR + gi * detail::CubeStrideG + bi * detail::CubeStrideB;
    // The text holds values from 0 to 1 and the cube 0 to 255. Reading as double and rounding to
    // float once, after the multiplication, lets the comparison be exact.
    ASSERT_EQ(float(r * 255), node[0]) << n;
    ASSERT_EQ(float(g * 255), node[1]) << n;
    ASSERT_EQ(float(b * 255), node[2]) << n;
    ++n;
  }
  EXPECT_EQ(n, 33 * 33 * 33);
}

}  // namespace
