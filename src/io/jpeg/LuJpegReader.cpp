#include "io/jpeg/LuJpegReader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "io/LuInputProfile.h"
#include "io/LuImageSize.h"
#include "io/jpeg/LuNativeJpeg.h"
#include "io/LuExif.h"
#include "image/LuOrientation.h"

namespace lumora {

namespace {

constexpr int kStartSpan = 150;        // offsets searched for the start of the JPEG data
constexpr size_t kScanBuffer = 65536;  // read-ahead of the marker pre-scan
constexpr unsigned kMarkerLimit = 65535;
constexpr char kXmpId[] = "http://ns.adobe.com/xap/1.0/";  // followed by a zero byte

// Forward reader over the stream with a read-ahead buffer; skips go past the buffer by seeking.
class TMarkerReader {
public:
  explicit TMarkerReader(TLuStream& stream) : fStream(stream), fBuffer(kScanBuffer) {}
  int Get()
  {
    if (fPos == fLen && !Fill()) return -1;
    return fBuffer[fPos++];
  }
  bool Read(uint8_t* dest, size_t count)
  {
    while (count > 0) {
      if (fPos == fLen && !Fill()) return false;
      const size_t n = std::min(count, fLen - fPos);
      std::memcpy(dest, fBuffer.data() + fPos, n);
      fPos += n;
      dest += n;
      count -= n;
    }
    return true;
  }
  bool Skip(size_t count)
  {
    if (count <= fLen - fPos) {
      fPos += count;
      return true;
    }
    count -= fLen - fPos;
    fPos = fLen;
    const int64_t target = fStream.Position() + static_cast<int64_t>(count);
    return fStream.Seek(target, luSeekBegin) == target && target <= fStream.Size();
  }

private:
  bool Fill()
  {
    const int64_t n = fStream.Read(fBuffer.data(), static_cast<int64_t>(fBuffer.size()));
    if (n <= 0) return false;
    fLen = static_cast<size_t>(n);
    fPos = 0;
    return true;
  }
  TLuStream& fStream;
  std::vector<uint8_t> fBuffer;
  size_t fPos = 0, fLen = 0;
};

struct TPrescan {
  int FrameMarker = 0;  // the SOFn marker, 0 when none was seen
  std::vector<uint8_t> Profile;
};

bool IsLosslessFrame(int marker) { return marker == 0xC3 || marker == 0xC7 || marker == 0xCB || marker == 0xCF; }

// The most output pixels Bytes of data can describe, or -1 when the coding has no such bound.
// Sequential Huffman data spends at least two bits on every 8 × 8 block of the first component
// (a DC code and an end-of-block code), so a byte covers at most 256 pixels of the full image;
// progressive and arithmetic coding can skip runs of blocks almost for free.
int64_t MaxPixelsFor(int frameMarker, int64_t bytes, int scale)
{
  if (frameMarker != 0xC0 && frameMarker != 0xC1 && frameMarker != 0xC3) return -1;
  return std::max<int64_t>(bytes, 1) * 256 / (int64_t(scale) * scale);
}

// Walks the markers before the image data: the frame type, and the ICC profile that APP2
// markers carry in numbered chunks. A profile is kept only when every chunk is there; its parts
// are joined in chunk-number order, whatever their order in the file. The position is restored.
void Prescan(TLuStream& stream, bool assembleProfile, TPrescan& out)
{
  const int64_t start = stream.Position();
  try {
    TMarkerReader r(stream);
    if (r.Get() == 0xFF && r.Get() == 0xD8) {
      std::vector<std::vector<uint8_t>> chunks;
      std::vector<bool> have;
      int total = 0, stored = 0;
      for (;;) {
        int c = r.Get();
        if (c < 0) break;
        if (c != 0xFF) continue;
        int m;
        do m = r.Get();
        while (m == 0xFF);
        if (m < 0 || m == 0xD9 || m == 0xDA) break;
        if (m == 0 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length field
        const int hi = r.Get(), lo = r.Get();
        if (lo < 0) break;
        const size_t length = size_t(hi) << 8 | size_t(lo);
        if (length < 2) break;
        const size_t n = length - 2;
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC && out.FrameMarker == 0) out.FrameMarker = m;
        if (m == 0xE2 && assembleProfile && length > 15 && (total == 0 || stored < total)) {
          std::vector<uint8_t> d(n);
          if (!r.Read(d.data(), n)) break;
          if (std::memcmp(d.data(), "ICC_PROFILE", 12) != 0) continue;
          const int seq = d[12], count = d[13];
          if (count == 0 || (total != 0 && count != total)) continue;
          if (total == 0) {
            total = count;
            chunks.resize(size_t(total) + 1);
            have.assign(size_t(total) + 1, false);
          }
          if (seq < 1 || seq > total || have[size_t(seq)]) continue;
          chunks[size_t(seq)].assign(d.begin() + 14, d.end());
          have[size_t(seq)] = true;
          ++stored;
          continue;
        }
        if (!r.Skip(n)) break;
      }
      if (total > 0 && stored == total)
        for (int i = 1; i <= total; ++i)
          out.Profile.insert(out.Profile.end(), chunks[size_t(i)].begin(), chunks[size_t(i)].end());
    }
  } catch (const std::exception&) {
    out.Profile.clear();
  }
  stream.Seek(start, luSeekBegin);
}

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The IPTC records of a Photoshop APP13 block (image resource 0x0404).
bool ExtractIptc(const uint8_t* d, size_t n, std::vector<uint8_t>& out)
{
  static const char kSig[] = "Photoshop 3.0";  // with its zero byte: 14 bytes
  if (n < sizeof kSig || std::memcmp(d, kSig, sizeof kSig) != 0) return false;
  size_t p = sizeof kSig;
  while (p + 12 <= n) {
    if (std::memcmp(d + p, "8BIM", 4) != 0) return false;
    const int id = d[p + 4] << 8 | d[p + 5];
    p += 6;
    p += (size_t(d[p]) + 2) & ~size_t(1);  // Pascal name padded to an even length
    if (p + 4 > n) return false;
    const size_t size = BE32(d + p);
    p += 4;
    if (size > n - p) return false;
    if (id == 0x0404) {
      out.assign(d + p, d + p + size);
      return true;
    }
    p += size + (size & 1);
  }
  return false;
}

// The scale denominator for JPEG_Scale; the automatic choice takes the largest reduction that
// still covers the requested size fitted to the image's proportions.
int ScaleDenominator(int scale, int width, int height, const TIOParams& params)
{
  switch (scale) {
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    case 0: break;
    default: return 1;
  }
  const int rw = params.RequestedSizeEnabled && params.RequestedWidth > 0 ? params.RequestedWidth : -1;
  const int rh = params.RequestedSizeEnabled && params.RequestedHeight > 0 ? params.RequestedHeight : -1;
  if (width <= 0 || height <= 0 || rw <= 0 || rh <= 0) return 1;
  const double fit = std::min(double(rw) / width, double(rh) / height);
  const int64_t fw = LuRound(width * fit), fh = LuRound(height * fit);
  for (int d : {8, 4, 2})
    if (width / d >= fw && height / d >= fh) return d;
  return 1;
}

J_DCT_METHOD DctMethod(int value)
{
  switch (value) {
    case 1: return JDCT_IFAST;
    case 2: return JDCT_FLOAT;
    default: return JDCT_ISLOW;
  }
}

// What the markers said: the camera data when an EXIF block parsed.
struct TMarkerInfo {
  bool HaveExif = false;
  TLuExifInfo Exif;
};

void ReadMarkers(const TLuNativeJPEG& codec, TIOParams& params, bool parse, TMarkerInfo& info)
{
  bool firstApp0 = true, haveIptc = false, haveXmp = false;
  for (jpeg_saved_marker_ptr m = codec.MarkerList(); m; m = m->next) {
    const uint8_t* d = m->data;
    const size_t n = m->data_length;
    if (m->marker == JPEG_APP0 && firstApp0) {
      firstApp0 = false;
    } else {
      TLuJpegMarker copy;
      copy.Type = m->marker;
      if (d && n) copy.Data.assign(d, d + n);
      params.JPEG_MarkerList.push_back(std::move(copy));
    }
    if (!parse || !d) continue;
    if (m->marker == JPEG_APP0 + 13 && !haveIptc) haveIptc = ExtractIptc(d, n, params.IPTC_Info);
    if (m->marker == JPEG_APP0 + 1) {
      if (!info.HaveExif && n >= 6 && std::memcmp(d, "Exif\0\0", 6) == 0)
        info.HaveExif = LuStoreExif(params, d, n, &info.Exif);
      if (!haveXmp && n >= 30 && std::memcmp(d, kXmpId, 24) == 0) {
        const size_t skip = sizeof kXmpId;  // the identifier and its zero byte
        params.XMP_Info.assign(reinterpret_cast<const char*>(d) + skip, n - skip);
        haveXmp = true;
      }
    }
  }
}

#ifdef LUMORA_JPEG_EXTENDED
bool DecodeExtended(TLuNativeJPEG& codec, TLuBitmap& bitmap, TIOParams& params, TLuJpegParams& jpeg,
                    TProgressRec& progress, const TLuJpegReadOptions& options, bool lossless, int frameMarker,
                    int64_t dataBytes);
#endif

// The header phase: the markers kept for the metadata, the header itself, and the resolution
// from the JFIF density or the camera data. False when there is no readable header.
bool ReadJpegHeader(TLuNativeJPEG& codec, TLuStream& stream, TIOParams& params, TLuJpegParams& jpeg,
                    const TLuJpegReadOptions& options, TMarkerInfo& markers)
{
  if (!codec.Create(LuReadStreamNoThrow, &stream)) return false;
  bool ok = codec.SaveMarkers(JPEG_COM, kMarkerLimit);
  for (int i = 0; i < 16 && ok; ++i) ok = codec.SaveMarkers(JPEG_APP0 + i, kMarkerLimit);
  if (!ok || !codec.ReadHeader() || codec.NoData()) return false;

  // JFIF density: dots per inch (or aspect ratio) as stored, dots per centimetre converted.
  double dpiX = -1, dpiY = -1;
  switch (codec.DensityUnit()) {
    case 0:
    case 1:
      dpiX = codec.XDensity();
      dpiY = codec.YDensity();
      break;
    case 2:
      dpiX = double(LuRound(codec.XDensity() * 2.54));
      dpiY = double(LuRound(codec.YDensity() * 2.54));
      break;
    default: break;
  }
  if (options.ReadMetadata) ReadMarkers(codec, params, jpeg.JPEG_ReadMarkers, markers);
  if (markers.HaveExif && dpiX == 1 && dpiY == 1) {
    // JFIF gave an aspect ratio only: the camera's resolution stands.
    const double f = markers.Exif.ResolutionUnit == 3 ? 2.54 : 1.0;
    params.SetResolution(double(LuRound(markers.Exif.XResolution * f)), double(LuRound(markers.Exif.YResolution * f)));
  } else {
    params.SetResolution(dpiX, dpiY);
  }
  return true;
}

// What the codec delivers for 8-bit lossy data: its output colour space and samples per pixel.
struct TJpegOutput {
  J_COLOR_SPACE Space = JCS_UNKNOWN;
  int Components = 0;
};

// The output for the file's colour space (recorded in JPEG_FileColorModel); false for a colour
// space without a pixel format here.
bool ChooseOutput(const TLuNativeJPEG& codec, TLuJpegParams& jpeg, const TLuJpegReadOptions& options, TJpegOutput& out)
{
  switch (codec.JpegColorSpace()) {
    case JCS_GRAYSCALE:
      out = {JCS_GRAYSCALE, 1};
      jpeg.JPEG_FileColorModel = 1;
      return true;
    case JCS_RGB:
      out = {JCS_EXT_BGR, 3};
      jpeg.JPEG_FileColorModel = 0;
      return true;
    case JCS_YCbCr:
      out = {options.RawColorSpace ? JCS_YCbCr : JCS_EXT_BGR, 3};
      jpeg.JPEG_FileColorModel = 2;
      return true;
    case JCS_CMYK:
      out = {JCS_CMYK, 4};
      jpeg.JPEG_FileColorModel = 3;
      return true;
    case JCS_YCCK:
      out = {JCS_CMYK, 4};
      jpeg.JPEG_FileColorModel = 4;
      return true;
    default: return false;
  }
}

// The target and the rows of 8-bit lossy data, once the output is set. False when the load
// failed; the rows decoded before a failure stay.
bool ReadRows(TLuNativeJPEG& codec, TLuBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              const TLuJpegReadOptions& options, const TJpegOutput& output, int64_t maxPixels)
{
  const int components = output.Components;
  // Warnings from here on (a multi-scan file is read whole when decompression starts) are about
  // the image data, not the header.
  const int warnings = codec.WarningCount();
  if (!codec.StartDecompress()) return false;
  const int w = static_cast<int>(codec.OutputWidth()), h = static_cast<int>(codec.OutputHeight());
  params.Width = w;
  params.Height = h;
  if (w <= 0 || h <= 0 || codec.OutputComponents() != components) return false;

  TLuPixelFormat format = lu24RGB;
  if (params.NativePixelFormat)
    format = output.Space == JCS_GRAYSCALE ? lu8g : output.Space == JCS_CMYK ? luCMYK : lu24RGB;
  if (!LuAllocateImage(bitmap, w, h, format, params, maxPixels)) return false;
  const int limit = options.RowLimit < 0 ? h : std::min(options.RowLimit, h);
  // Rows that arrive as the target stores them are read in place; the others pass a buffer.
  const bool direct = (components == 3) || (format == lu8g) || (format == luCMYK && !options.InvertCMYK);
  std::vector<uint8_t> line(direct ? 0 : size_t(w) * size_t(components));
  // With colour management CMYK rows go through the file's CMYK profile instead of the CMYK
  // helper; RGB and grey images are converted once all their rows are in.
  TLuInputProfile profile(params, TLuProfileData::CMYK8, options.ColorManage && format == lu24RGB && components == 4);
  const double step = 100.0 / h;
  int rows = 0;
  while (rows < limit && codec.OutputScanline() < static_cast<unsigned>(h)) {
    const int y = static_cast<int>(codec.OutputScanline());
    uint8_t* dst = bitmap.Scanline(y);
    uint8_t* target = direct ? dst : line.data();
    unsigned got = 0;
    if (!codec.ReadScanlines(&target, 1, got)) break;
    if (got == 0) break;
    if (!direct) {
      if (components == 1) {
        for (int x = 0; x < w; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = line[size_t(x)];
      } else {
        if (options.InvertCMYK)
          for (uint8_t& v : line) v = uint8_t(255 - v);
        if (format == luCMYK)
          std::memcpy(dst, line.data(), line.size());
        else if (profile.Active())
          profile.Convert(line.data(), dst, w);
        else
          CMYKRowToRGB(reinterpret_cast<const TCMYK*>(line.data()), reinterpret_cast<TRGB*>(dst), w);
      }
    }
    ++rows;
    if (!progress.Report(static_cast<int>(LuRound(rows * step)))) break;
  }
  // Warnings while the rows come mean damaged or missing data, which the codec completed with
  // grey; a failure keeps the rows decoded before it. Either way the image is incomplete.
  if (codec.WarningCount() > warnings || (rows < limit && rows > 0)) params.LoadIncomplete = true;
  if (rows < limit) return false;
  if (components == 4)
    profile.Finish(bitmap, profile.Active());
  else
    LuApplyInputProfile(bitmap, params, options.ColorManage, components == 1);
  codec.FinishDecompress();  // trailing damage after the last row changes nothing
  return true;
}

// The decoding proper; false when the load failed (the caller sets the abort flag).
bool Decode(TLuNativeJPEG& codec, TLuStream& stream, TLuBitmap& bitmap, TIOParams& params, TLuJpegParams& jpeg,
            TProgressRec& progress, const TLuJpegReadOptions& options, const TPrescan& pre, TMarkerInfo& markers)
{
  if (!ReadJpegHeader(codec, stream, params, jpeg, options, markers)) return false;

  // The parameters.
  const int precision = codec.DataPrecision();
  const bool lossless = IsLosslessFrame(pre.FrameMarker);
  params.ImageCount = 1;
  params.ColorMap.clear();
  params.OriginalWidth = static_cast<int>(codec.ImageWidth());
  params.OriginalHeight = static_cast<int>(codec.ImageHeight());
  jpeg.JPEG_IsProgressive = codec.ProgressiveMode();
  if ((options.MaxWidth > 0 && params.OriginalWidth > options.MaxWidth) ||
      (options.MaxHeight > 0 && params.OriginalHeight > options.MaxHeight))
    return false;
  if (precision != 8 || lossless) {
    params.BitsPerSample = precision;
    if (options.HeaderOnly) {
      params.Width = params.OriginalWidth;
      params.Height = params.OriginalHeight;
      return true;
    }
#ifdef LUMORA_JPEG_EXTENDED
    return DecodeExtended(codec, bitmap, params, jpeg, progress, options, lossless, pre.FrameMarker, stream.Size());
#else
    return false;  // this codec decodes 8-bit lossy data only
#endif
  }
  params.BitsPerSample = 8;

  TJpegOutput output;
  if (!ChooseOutput(codec, jpeg, options, output)) return false;
  params.SamplesPerPixel = output.Components;
  codec.SetOutColorSpace(output.Space);
  codec.SetDCTMethod(DctMethod(jpeg.JPEG_DCTMethod));
  const int d = ScaleDenominator(jpeg.JPEG_Scale, params.OriginalWidth, params.OriginalHeight, params);
  codec.SetScale(1, static_cast<unsigned>(d));
  jpeg.JPEG_AppliedScale = d;
  if (options.HeaderOnly) {
    params.Width = params.OriginalWidth;
    params.Height = params.OriginalHeight;
    return true;
  }
  return ReadRows(codec, bitmap, params, progress, options, output, MaxPixelsFor(pre.FrameMarker, stream.Size(), d));
}

#ifdef LUMORA_JPEG_EXTENDED
// Converts one row of YCbCr samples (maximum value Max) to RGB in place.
template <typename T>
void YccToRgb(T* p, int count, int comps, int max)
{
  const double centre = (max + 1) / 2.0;
  for (int x = 0; x < count; ++x, p += comps) {
    const double y = p[0], cb = p[1] - centre, cr = p[2] - centre;
    const auto clamp = [max](double v) { return T(v < 0 ? 0 : v > max ? max : v + 0.5); };
    p[0] = clamp(y + 1.402 * cr);
    p[1] = clamp(y - 0.344136 * cb - 0.714136 * cr);
    p[2] = clamp(y + 1.772 * cb);
  }
}

// More than 8 bits per sample, or lossless: rows through the precision's own reader.
template <typename T, typename Reader>
bool ReadExtendedRows(TLuNativeJPEG& codec, TLuBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                      const TLuJpegReadOptions& options, J_COLOR_SPACE file, int64_t maxPixels, int warnings,
                      Reader read)
{
  const int w = static_cast<int>(codec.OutputWidth()), h = static_cast<int>(codec.OutputHeight());
  const int comps = codec.OutputComponents();
  const int precision = codec.DataPrecision();
  const int max = (1 << precision) - 1;
  const bool gray = comps == 1, cmyk = comps == 4;
  TLuPixelFormat format = lu24RGB;
  if (params.NativePixelFormat)
    format = gray ? (precision <= 8 ? lu8g : lu16g) : cmyk ? luCMYK : (precision <= 8 ? lu24RGB : lu48RGB);
  if (!LuAllocateImage(bitmap, w, h, format, params, maxPixels)) return false;
  const auto to8 = [max](int v) { return uint8_t((v * 255 + max / 2) / max); };
  const auto to16 = [max](int v) { return uint16_t((int64_t(v) * 65535 + max / 2) / max); };
  std::vector<T> line(size_t(w) * size_t(comps));
  const int limit = options.RowLimit < 0 ? h : std::min(options.RowLimit, h);
  const double step = 100.0 / h;
  int rows = 0;
  while (rows < limit && codec.OutputScanline() < static_cast<unsigned>(h)) {
    const int y = static_cast<int>(codec.OutputScanline());
    T* row = line.data();
    unsigned got = 0;
    if (!read(&row, got) || got == 0) break;
    for (T& v : line) v = T(std::clamp<int>(v, 0, max));
    if (file == JCS_YCbCr || file == JCS_YCCK) YccToRgb(line.data(), w, comps, max);
    if (file == JCS_YCCK)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) line[size_t(x) * 4 + c] = T(max - line[size_t(x) * 4 + c]);
    uint8_t* dst = bitmap.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const T* s = &line[size_t(x) * comps];
      switch (format) {
        case lu8g: dst[x] = to8(s[0]); break;
        case lu16g: reinterpret_cast<uint16_t*>(dst)[x] = to16(s[0]); break;
        case lu48RGB: reinterpret_cast<TRGB48*>(dst)[x] = TRGB48{to16(s[0]), to16(s[1]), to16(s[2])}; break;
        case luCMYK: reinterpret_cast<TCMYK*>(dst)[x] = TCMYK{to8(s[0]), to8(s[1]), to8(s[2]), to8(s[3])}; break;
        default: {
          TRGB& p = reinterpret_cast<TRGB*>(dst)[x];
          if (gray)
            p = LuRGB(to8(s[0]), to8(s[0]), to8(s[0]));
          else if (cmyk)
            p = CMYKToRGB(TCMYK{to8(s[0]), to8(s[1]), to8(s[2]), to8(s[3])});
          else
            p = LuRGB(to8(s[0]), to8(s[1]), to8(s[2]));
        }
      }
    }
    ++rows;
    if (!progress.Report(static_cast<int>(LuRound(rows * step)))) break;
  }
  if (codec.WarningCount() > warnings || (rows < limit && rows > 0)) params.LoadIncomplete = true;
  return rows >= limit;
}

bool DecodeExtended(TLuNativeJPEG& codec, TLuBitmap& bitmap, TIOParams& params, TLuJpegParams& jpeg,
                    TProgressRec& progress, const TLuJpegReadOptions& options, bool lossless, int frameMarker,
                    int64_t dataBytes)
{
  const J_COLOR_SPACE file = codec.JpegColorSpace();
  int components = 0;
  switch (file) {
    case JCS_GRAYSCALE:
      components = 1;
      jpeg.JPEG_FileColorModel = 1;
      break;
    case JCS_RGB:
      components = 3;
      jpeg.JPEG_FileColorModel = 0;
      break;
    case JCS_YCbCr:
      components = 3;
      jpeg.JPEG_FileColorModel = 2;
      break;
    case JCS_CMYK:
      components = 4;
      jpeg.JPEG_FileColorModel = 3;
      break;
    case JCS_YCCK:
      components = 4;
      jpeg.JPEG_FileColorModel = 4;
      break;
    default: return false;  // unsupported JPEG colour space
  }
  if (codec.NumComponents() != components) return false;
  params.SamplesPerPixel = components;
  // The codec converts no colours of lossless data: such files are delivered as stored and
  // converted here. Lossy data is converted by the codec as usual.
  codec.SetOutColorSpace(lossless ? file : file == JCS_YCbCr ? JCS_RGB : file == JCS_YCCK ? JCS_CMYK : file);
  const J_COLOR_SPACE delivered = lossless ? file : JCS_UNKNOWN;
  codec.SetDCTMethod(DctMethod(jpeg.JPEG_DCTMethod));
  const int d = lossless ? 1 : ScaleDenominator(jpeg.JPEG_Scale, params.OriginalWidth, params.OriginalHeight, params);
  codec.SetScale(1, static_cast<unsigned>(d));
  jpeg.JPEG_AppliedScale = d;
  // Warnings from here on (a multi-scan file is read whole when decompression starts) are about
  // the image data, not the header.
  const int warnings = codec.WarningCount();
  if (!codec.StartDecompress()) return false;
  params.Width = static_cast<int>(codec.OutputWidth());
  params.Height = static_cast<int>(codec.OutputHeight());
  if (params.Width <= 0 || params.Height <= 0 || codec.OutputComponents() != components) return false;

  const int precision = codec.DataPrecision();
  const int64_t maxPixels = MaxPixelsFor(frameMarker, dataBytes, d);
  bool ok;
  if (precision <= 8) {
    ok = ReadExtendedRows<uint8_t>(codec, bitmap, params, progress, options, delivered, maxPixels, warnings,
                                   [&](uint8_t** row, unsigned& got) { return codec.ReadScanlines(row, 1, got); });
  } else if (precision <= 12) {
    ok =
        ReadExtendedRows<J12SAMPLE>(codec, bitmap, params, progress, options, delivered, maxPixels, warnings,
                                    [&](J12SAMPLE** row, unsigned& got) { return codec.ReadScanlines12(row, 1, got); });
  } else {
    ok =
        ReadExtendedRows<J16SAMPLE>(codec, bitmap, params, progress, options, delivered, maxPixels, warnings,
                                    [&](J16SAMPLE** row, unsigned& got) { return codec.ReadScanlines16(row, 1, got); });
  }
  if (!ok) return false;
  LuApplyInputProfile(bitmap, params, options.ColorManage, params.SamplesPerPixel == 1);
  codec.FinishDecompress();
  return true;
}
#endif

}  // namespace

bool LuJpegExtendedAvailable()
{
#ifdef LUMORA_JPEG_EXTENDED
  return true;
#else
  return false;
#endif
}

int64_t LuFindJpegStart(TLuStream& stream)
{
  const int64_t start = stream.Position();
  uint8_t b[kStartSpan + 2];
  const int64_t n = stream.Read(b, sizeof b);
  stream.Seek(start, luSeekBegin);
  for (int64_t i = 0; i + 2 < n && i < kStartSpan; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return i;
  return -1;
}

void DecodeJpeg(TLuStream& stream, TLuBitmap& bitmap, TIOParams& params, TLuJpegParams& jpeg, TProgressRec& progress,
                const TLuJpegReadOptions& options)
{
  const int64_t offset = LuFindJpegStart(stream);
  if (offset < 0) {
    progress.Abort();
    return;
  }
  stream.Seek(offset, luSeekCurrent);
  TPrescan pre;
  Prescan(stream, options.AssembleProfile, pre);
  if (!pre.Profile.empty()) {
    params.InputICCProfile.Data = std::move(pre.Profile);
    params.InputICCProfile.Applied = false;
  }
  jpeg.JPEG_WarningCount = 0;
  jpeg.JPEG_LastWarning = 0;

  TMarkerInfo markers;
  bool ok;
  {
    TLuNativeJPEG codec;
    ok = Decode(codec, stream, bitmap, params, jpeg, progress, options, pre, markers);
    if (codec.WarningCount() > 0) {
      jpeg.JPEG_WarningCount = codec.WarningCount();
      jpeg.JPEG_LastWarning = codec.LastWarning();
    }
  }
  if (!ok) {
    progress.Abort();
    return;
  }
  if (params.EnableAdjustOrientation && !options.HeaderOnly && markers.HaveExif) {
    LuApplyOrientation(bitmap, markers.Exif.Orientation);
    params.EXIF.Orientation = 1;
  }
}

}  // namespace lumora
