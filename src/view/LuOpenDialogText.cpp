/*
 * Builds plain strings for the open dialog and keeps no state between calls. A filter string is
 * cut at its bars and semicolons, and the pieces become extensions or name filters. For the
 * preview, the parameters left by a load are turned into three lines: the format with its detail,
 * the picture's size and colours, and the file and memory sizes. Colour counts and byte sizes pass
 * through one formatter that adds the separators, and translated words come from the message table
 * with English as the fallback.
 */
#include "view/LuOpenDialogText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "common/LuMessages.h"
#include "io/LuFileFormats.h"

namespace lumora {

namespace {

// Message-table words used by the preview, with the English text when the table has none.
std::string Word(int number, const char* fallback)
{
  std::string w = LuMsgWord(number);
  return w.empty() ? std::string(fallback) : w;
}
constexpr int kWordColors = 57, kWordFile = 128, kWordMem = 129, kWordPixels = 142, kWordFrames = 143;

// Empty pieces are kept, so "a||b" gives three pieces and an empty string gives one empty piece.
// LuSplitFilter counts on this, because it pairs the pieces by position.
std::vector<std::string> Split(const std::string& s, char sep)
{
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// Inserts thousands separators into a plain decimal number ("1234567.25" -> "1,234,567.25").
std::string GroupDigits(const std::string& number)
{
  const size_t dot = number.find('.');
  const std::string whole = number.substr(0, dot);
  const size_t lead = (!whole.empty() && whole[0] == '-') ? 1 : 0;
  std::string out = whole.substr(0, lead);
  const size_t digits = whole.size() - lead;
  for (size_t i = 0; i < digits; ++i) {
    // A comma goes in where the digits still to come are a multiple of three: with 1234567 that is
    // before index 1 and index 4, giving 1,234,567.
    if (i > 0 && (digits - i) % 3 == 0) out += ',';
    out += whole[lead + i];
  }
  if (dot != std::string::npos) out += number.substr(dot);
  return out;
}

// A number with Decimals decimals and thousands separators.
std::string FormatNumber(double value, int decimals)
{
  // The longest number formatted here is 2 to the power 1023 without decimals, 308 digits, which
  // fits the buffer; snprintf would cut anything longer.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return GroupDigits(buf);
}

std::string SizeText(int64_t size)
{
  if (size < 1024) return FormatNumber(static_cast<double>(size), 0) + " Bytes";
  // Integer division drops a started kilobyte, so 1536 bytes show as 1 KB. Kilobytes run up to
  // just under 10 MB: 10485759 bytes give 10,239 KB and one byte more gives 10.00 MB.
  if (size < 10485760) return FormatNumber(static_cast<double>(size / 1024), 0) + " KB";
  if (size < 1073741824) return FormatNumber(static_cast<double>(size) / 1048576.0, 2) + " MB";
  return FormatNumber(static_cast<double>(size) / 1073741824.0, 2) + " GB";
}

std::string BmpDetail(int headerKind)
{
  switch (headerKind) {
    case 0: return "v1";
    case 1: return "v3";
    case 2: return "OS/2 v1";
    case 3: return "OS/2 v2";
    case 5: return "v4";
    case 6: return "v5";
    default: return {};
  }
}

// The detail of the first line: the TIFF compression, interlacing of GIF and PNG, the JPEG
// colour space, the BMP header version.
std::string FormatDetail(const TIOParams& params)
{
  static const char* const kTiff[] = {"Uncompressed", "Huffman",  "Group 3 Fax", "Group 3 Fax 2D", "Group 4 Fax",
                                      "LZW",          "Jpeg v5",  "Jpeg",        "PackBits RLE",   "Zip",
                                      "Deflate",      "JPEG2000", "WebP"};
  switch (params.FileType) {
    case luftBMP: return BmpDetail(params.BMP_HeaderKind);
    case luftTIFF:
      // The table has 13 entries, so a kind outside 0 to 12 must give an empty detail instead of
      // indexing past it.
      return params.TIFF_CompressionKind >= 0 && params.TIFF_CompressionKind <= 12 ? kTiff[params.TIFF_CompressionKind]
                                                                                   : std::string();
    case luftGIF: return params.GIF_IsInterlaced ? "Interlaced" : std::string();
    case luftPNG: return params.PNG_IsInterlaced ? "Interlaced" : std::string();
    case luftJPEG:
      switch (params.JPEG_FileColorModel) {
        case 1: return "Gray Scale";
        case 2: return "YCbCr";
        case 3: return "CMYK";
        case 4: return "YCbCrK";
        default: return {};
      }
    default: return {};
  }
}

std::string Upper(std::string s)
{
  // toupper is undefined for negative values other than EOF, so bytes above 127 have to arrive as
  // unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

std::vector<TLuFilterEntry> LuSplitFilter(const std::string& filter)
{
  std::vector<TLuFilterEntry> out;
  if (filter.empty()) return out;
  const auto items = Split(filter, '|');
  for (size_t i = 0; i + 1 < items.size(); i += 2) out.push_back({items[i], items[i + 1]});
  return out;
}

std::string LuFirstPatternExt(const std::string& patterns)
{
  std::string first = patterns.substr(0, patterns.find(';'));
  // "*.jpeg;*.jpg" gives "jpeg". "*.*" loses its first two characters here and leaves "*", which
  // is then returned as empty.
  if (first.rfind("*.", 0) == 0) first.erase(0, 2);
  return first == "*" ? std::string() : first;
}

std::array<std::string, 3> LuPreviewLabels(const TIOParams& params, int64_t fileSize)
{
  std::array<std::string, 3> labels;
  if (params.FileType == 0) return labels;

  // Line 1: format, first suffix, detail.
  const auto info = FormatInfoFor(params.FileType);
  const std::string title = info ? info->FormatTitle : std::string();
  const std::string suffix = info ? Upper(info->Extensions.substr(0, info->Extensions.find(';'))) : std::string();
  const std::string detail = FormatDetail(params);
  labels[0] = title + " (" + suffix + (detail.empty() ? "" : " " + detail) + ")";
  if (params.LoadIncomplete) labels[0] += ", incomplete";

  // Line 2: size, colours, frames.
  const int w = params.OriginalWidth > 0 ? params.OriginalWidth : params.Width;
  const int h = params.OriginalHeight > 0 ? params.OriginalHeight : params.Height;
  const int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
  std::string colors;
  if (spp == 3 && bps == 16) {
    colors = "48 bit " + Word(kWordColors, "Colors");
  } else if (spp == 3 && bps == 32) {
    colors = "RGB HDR";
  } else {
    // Four samples of 8 bits count as 24 bits, giving 16,777,216 colours; one sample of 8 bits
    // gives 256.
    const int64_t bits = (spp == 4 && bps == 8) ? 24 : static_cast<int64_t>(spp) * bps;
    // Depths beyond what a double holds cannot come from a sound file; they are left out.
    if (bits > 0 && bits <= 1023)
      colors = FormatNumber(std::ldexp(1.0, static_cast<int>(bits)), 0) + " " + Word(kWordColors, "Colors");
  }
  labels[1] = std::to_string(w) + " x " + std::to_string(h) + " " + Word(kWordPixels, "pixels");
  if (!colors.empty()) labels[1] += ", " + colors;
  if (params.ImageCount > 1) labels[1] += ", " + std::to_string(params.ImageCount) + " " + Word(kWordFrames, "frames");

  // Line 3: file size and the size of the picture in memory (24 bits, or 1 for bitmaps).
  const int64_t b = (spp == 1 && bps == 1) ? 1 : 24;
  // Rows are padded to 32 bits: 100 pixels at 24 bits are 2400 bits, 75 words or 300 bytes, so 50
  // rows take 15,000 bytes. The 64-bit b keeps the product from overflowing int.
  const int64_t mem = ((b * std::max(w, 0) + 31) / 32) * 4 * std::max(h, 0);
  labels[2] =
      SizeText(fileSize) + " (" + Word(kWordFile, "File") + "), " + SizeText(mem) + " (" + Word(kWordMem, "Mem") + ")";
  return labels;
}

std::vector<std::string> LuNameFilterTexts(const std::string& filter)
{
  std::vector<std::string> out;
  for (const TLuFilterEntry& e : LuSplitFilter(filter)) {
    std::string patterns;
    for (const std::string& p : Split(e.Patterns, ';')) {
      // Empty pieces, as after a trailing semicolon, are skipped, which is why an entry can end up
      // without patterns and get "*" below.
      if (p.empty()) continue;
      if (!patterns.empty()) patterns += ' ';
      patterns += p == "*.*" ? std::string("*") : p;
    }
    if (patterns.empty()) patterns = "*";
    out.push_back(e.Description + " (" + patterns + ")");
  }
  return out;
}

}  // namespace lumora
