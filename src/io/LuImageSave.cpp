/*
 * Writes a bitmap to a stream or file through the writer registered for its type. TLuSaveRows
 * hands out rows in the layout asked for, straight from the bitmap when the layouts agree,
 * otherwise converted into a buffer that the next call overwrites. LuSaveToFile settles the type
 * and checks the image; LuSaveFileAtomically then has LuSaveToStream fill a temporary file beside
 * the target through TLuFileWriteStream, and renames it over the target only after Close has
 * succeeded. The stream keeps its first system error, which takes precedence over the encoder's
 * own message.
 */
#include "io/LuImageSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "common/LuGlobalSettings.h"
#include "io/LuIOParams.h"

namespace lumora {

// ---- metadata ---------------------------------------------------------------------------------

TLuSaveMetadata LuSaveMetadataOf(const TLuBitmap& image, const TLuSaveOptions& options)
{
  // The result holds pointers into the image and the options, so both must outlive it. The image's
  // own profile goes before the one kept from loading, because the pixels may have been converted
  // since.
  TLuSaveMetadata m;
  if (image.ColorProfile().IsValid())
    m.Profile = &image.ColorProfile().Data;
  else if (options.Metadata && options.Metadata->InputICCProfile.IsValid())
    m.Profile = &options.Metadata->InputICCProfile.Data;
  if (options.Metadata) {
    if (options.Metadata->EXIF.HasData && !options.Metadata->EXIF.Raw.empty()) m.Exif = &options.Metadata->EXIF.Raw;
    const int orientation = options.Metadata->EXIF.Orientation;
    // A fresh parameter record holds orientation 0; that and anything else outside 1 to 8 is
    // written as 1.
    m.Orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    m.DpiX = options.Metadata->DpiX();
    m.DpiY = options.Metadata->DpiY();
  }
  return m;
}

// Works on a copy that starts at the TIFF header, with the marker cut off. A header that cannot be
// read gives an empty result; a directory offset outside the block gives the copy unchanged. Only
// the main directory is searched.
std::vector<uint8_t> LuExifWithOrientation(const std::vector<uint8_t>& exif, int orientation)
{
  size_t skip = 0;
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) skip = 6;
  std::vector<uint8_t> t(exif.begin() + static_cast<std::ptrdiff_t>(skip), exif.end());
  if (t.size() < 8) return {};
  const bool le = t[0] == 'I' && t[1] == 'I';
  if (!le && !(t[0] == 'M' && t[1] == 'M')) return {};
  // Neither reader checks its offset: each call below must first make sure that the bytes it needs
  // lie inside the block.
  auto u16 = [&](size_t p) { return le ? uint16_t(t[p] | t[p + 1] << 8) : uint16_t(t[p] << 8 | t[p + 1]); };
  auto u32 = [&](size_t p) {
    return le ? uint32_t(t[p]) | uint32_t(t[p + 1]) << 8 | uint32_t(t[p + 2]) << 16 | uint32_t(t[p + 3]) << 24
              : uint32_t(t[p]) << 24 | uint32_t(t[p + 1]) << 16 | uint32_t(t[p + 2]) << 8 | uint32_t(t[p + 3]);
  };
  if (u16(2) != 42) return {};
  const uint32_t ifd = u32(4);
  // Subtracting after the first comparison avoids adding 2 to a 32-bit offset, which could wrap
  // round for a damaged file.
  if (ifd > t.size() || t.size() - ifd < 2) return t;
  const unsigned count = u16(ifd);
  for (unsigned i = 0; i < count; ++i) {
    // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 2 starts at 8
    // + 2 + 24 = 34. A count too large for the block ends the loop at the check below.
    const size_t e = size_t(ifd) + 2 + size_t(i) * 12;
    if (e + 12 > t.size()) break;
    // Orientation: one SHORT, stored in the entry's first two value bytes.
    if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) == 1) {
      // The two bytes follow the block's byte order: orientation 6 becomes 06 00 after "II" and 00
      // 06 after "MM".
      t[e + 8] = uint8_t(le ? orientation : 0);
      t[e + 9] = uint8_t(le ? 0 : orientation);
    }
  }
  return t;
}

// ---- rows -------------------------------------------------------------------------------------

int LuRowKindBytesPerPixelTimes8(TLuRowKind kind)
{
  // The result is bits per pixel, so that one-bit rows fit the same formula: 10 pixels of Gray1
  // take (10 + 7) / 8 = 2 bytes, and 10 of RGB8 take (240 + 7) / 8 = 30.
  switch (kind) {
    case TLuRowKind::Gray1: return 1;
    case TLuRowKind::Gray8: return 8;
    case TLuRowKind::GrayA8:
    case TLuRowKind::Gray16: return 16;
    case TLuRowKind::GrayA16:
    case TLuRowKind::BGRX8:
    case TLuRowKind::BGRA8:
    case TLuRowKind::RGBA8: return 32;
    case TLuRowKind::BGR8:
    case TLuRowKind::RGB8: return 24;
    case TLuRowKind::RGB16: return 48;
    case TLuRowKind::RGBA16: return 64;
  }
  return 0;
}

bool LuSaveHasAlpha(const TLuBitmap& image) { return image.HasAlphaChannel(false); }

bool TLuSaveRows::IsDirect(const TLuBitmap& image, TLuRowKind kind)
{
  // Direct means the stored bytes already have the wanted layout. BGRA8 also needs native alpha,
  // since otherwise the fourth byte is not the image's alpha.
  const TLuPixelFormat f = image.PixelFormat();
  switch (kind) {
    case TLuRowKind::Gray1: return f == lu1g;
    case TLuRowKind::Gray8: return f == lu8g;
    case TLuRowKind::Gray16: return f == lu16g;
    case TLuRowKind::BGR8: return f == lu24RGB;
    case TLuRowKind::BGRX8: return f == lu32RGB;
    case TLuRowKind::BGRA8: return f == lu32RGB && image.AlphaMode() == luAlphaNative;
    case TLuRowKind::RGB16: return f == lu48RGB;
    default: return false;
  }
}

TLuSaveRows::TLuSaveRows(const TLuBitmap& image, TLuRowKind kind)
    : fImage(image), fKind(kind), fDirect(IsDirect(image, kind)),
      fRowBytes((static_cast<size_t>(image.Width()) * LuRowKindBytesPerPixelTimes8(kind) + 7) / 8)
{
  // The buffers exist only for converted rows; Row returns before touching them when the layout is
  // direct.
  if (!fDirect) {
    fRow.resize(fRowBytes);
    fColor.resize(static_cast<size_t>(image.Width()) * 3);
    fAlpha.resize(static_cast<size_t>(image.Width()));
  }
}

// Row Y as blue-green-red bytes: the same colours GetPixelRGB gives, a row at a time.
void TLuSaveRows::ColorRow(int y, uint8_t* bgr)
{
  const int w = fImage.Width();
  const uint8_t* s = fImage.Scanline(y);
  switch (fImage.PixelFormat()) {
    case lu1g:
      // The leftmost pixel is the highest bit: pixel 10 is in byte 1, shifted right by 5.
      for (int x = 0; x < w; ++x) std::memset(bgr + 3 * size_t(x), (s[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0, 3);
      break;
    case lu8p: {
      const auto& pal = fImage.PaletteArray();
      for (int x = 0; x < w; ++x) {
        // An index past the end of the palette takes the last entry: index 200 with 16 colours
        // reads entry 15.
        const TRGB c = pal.empty() ? TRGB{} : pal[std::min<size_t>(s[x], pal.size() - 1)];
        std::memcpy(bgr + 3 * size_t(x), &c, 3);
      }
      break;
    }
    case lu8g:
      for (int x = 0; x < w; ++x) std::memset(bgr + 3 * size_t(x), s[x], 3);
      break;
    case lu16g: {
      const auto* p = reinterpret_cast<const uint16_t*>(s);
      for (int x = 0; x < w; ++x) std::memset(bgr + 3 * size_t(x), p[x] >> 8, 3);
      break;
    }
    case lu24RGB: std::memcpy(bgr, s, size_t(w) * 3); break;
    case lu32f: {
      const auto* p = reinterpret_cast<const float*>(s);
      for (int x = 0; x < w; ++x) {
        // Samples are scaled from the range 0 to 1 and truncated, so 0.5 gives 127. Values above 1
        // are held at 255; negative ones and NaN fail the comparison and give 0.
        const double v = p[x] * 255.0;
        std::memset(bgr + 3 * size_t(x), v >= 0 ? uint8_t(std::min(255.0, v)) : 0, 3);
      }
      break;
    }
    case luCMYK: CMYKRowToRGB(reinterpret_cast<const TCMYK*>(s), reinterpret_cast<TRGB*>(bgr), w); break;
    case lu48RGB: {
      const auto* p = reinterpret_cast<const TRGB48*>(s);
      for (int x = 0; x < w; ++x) {
        bgr[3 * size_t(x)] = uint8_t(p[x].b >> 8);
        bgr[3 * size_t(x) + 1] = uint8_t(p[x].g >> 8);
        bgr[3 * size_t(x) + 2] = uint8_t(p[x].r >> 8);
      }
      break;
    }
    case luCIELab: {
      const auto* p = reinterpret_cast<const TCIELab*>(s);
      for (int x = 0; x < w; ++x) {
        const TRGB c = LabToRGB(p[x]);
        std::memcpy(bgr + 3 * size_t(x), &c, 3);
      }
      break;
    }
    case lu32RGB:
      for (int x = 0; x < w; ++x) std::memcpy(bgr + 3 * size_t(x), s + 4 * size_t(x), 3);
      break;
    default: std::memset(bgr, 0, size_t(w) * 3); break;
  }
}

// Row Y of the alpha: the fourth bytes of native alpha, the separate channel where it covers,
// opaque elsewhere.
void TLuSaveRows::AlphaRow(int y, uint8_t* alpha)
{
  const int w = fImage.Width();
  // Opaque is filled in first because a separate channel may be smaller than the image: with 100
  // pixels and a channel 80 wide, pixels 80 to 99 keep 255.
  std::memset(alpha, 255, size_t(w));
  if (fImage.AlphaMode() == luAlphaNative) {
    const uint8_t* s = fImage.Scanline(y);
    for (int x = 0; x < w; ++x) alpha[x] = s[4 * size_t(x) + 3];
    return;
  }
  const TLuBitmap* a = fImage.AlphaMode() == luAlphaNone ? nullptr : fImage.ExistingAlphaChannel();
  if (a && a->PixelFormat() == lu8g && y < a->Height())
    std::memcpy(alpha, a->Scanline(y), size_t(std::min(w, a->Width())));
}

const uint8_t* TLuSaveRows::Row(int y)
{
  // A direct row points into the bitmap itself. Other rows share one buffer, so the caller must
  // finish with a row before asking for the next.
  if (fDirect) return fImage.Scanline(y);
  const int w = fImage.Width();
  uint8_t* d = fRow.data();
  const bool gray = fKind == TLuRowKind::Gray1 || fKind == TLuRowKind::Gray8 || fKind == TLuRowKind::GrayA8 ||
                    fKind == TLuRowKind::Gray16 || fKind == TLuRowKind::GrayA16;
  const bool alpha = fKind == TLuRowKind::GrayA8 || fKind == TLuRowKind::GrayA16 || fKind == TLuRowKind::BGRA8 ||
                     fKind == TLuRowKind::RGBA8 || fKind == TLuRowKind::RGBA16;
  // Blue-green-red to red-green-blue straight from the row, the common case of TIFF and Netpbm.
  if (fKind == TLuRowKind::RGB8 && fImage.PixelFormat() == lu24RGB) {
    const uint8_t* s = fImage.Scanline(y);
    for (size_t i = 0, n = size_t(w) * 3; i < n; i += 3) {
      d[i] = s[i + 2];
      d[i + 1] = s[i + 1];
      d[i + 2] = s[i];
    }
    return d;
  }
  if (alpha) AlphaRow(y, fAlpha.data());
  // 16-bit gray and colour keep their full precision when the image has it.
  const uint16_t* g16 = fImage.PixelFormat() == lu16g ? reinterpret_cast<const uint16_t*>(fImage.Scanline(y)) : nullptr;
  if (fKind == TLuRowKind::RGB16 || fKind == TLuRowKind::RGBA16) {
    // The number of samples per pixel is also the step between pixels, so one loop serves RGB and
    // RGBA.
    const int n = fKind == TLuRowKind::RGB16 ? 3 : 4;
    auto* o = reinterpret_cast<uint16_t*>(d);
    if (fImage.PixelFormat() == lu48RGB) {
      const auto* p = reinterpret_cast<const TRGB48*>(fImage.Scanline(y));
      for (int x = 0; x < w; ++x) {
        o[n * x] = p[x].r;
        o[n * x + 1] = p[x].g;
        o[n * x + 2] = p[x].b;
      }
    } else {
      ColorRow(y, fColor.data());
      // Multiplying by 257 spreads 8 bits over the whole 16-bit range: 255 becomes 65535 and 128
      // becomes 32896. The index 2 - c turns blue-green-red into red-green-blue.
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) o[n * x + c] = uint16_t(fColor[3 * size_t(x) + 2 - c] * 257);
    }
    if (n == 4)
      for (int x = 0; x < w; ++x) o[4 * x + 3] = uint16_t(fAlpha[x] * 257);
    return d;
  }
  if (gray) {
    auto grayAt = [&](int x) {
      const uint8_t* c = fColor.data() + 3 * size_t(x);
      return uint8_t(LuGrayOf(c[2], c[1], c[0]));
    };
    if (!g16) ColorRow(y, fColor.data());
    switch (fKind) {
      case TLuRowKind::Gray1:
        std::memset(d, 0, fRowBytes);
        for (int x = 0; x < w; ++x)
          if (grayAt(x) >= 128) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
      case TLuRowKind::Gray8:
        for (int x = 0; x < w; ++x) d[x] = g16 ? uint8_t(g16[x] >> 8) : grayAt(x);
        break;
      case TLuRowKind::GrayA8:
        for (int x = 0; x < w; ++x) {
          d[2 * size_t(x)] = g16 ? uint8_t(g16[x] >> 8) : grayAt(x);
          d[2 * size_t(x) + 1] = fAlpha[x];
        }
        break;
      default: {
        auto* o = reinterpret_cast<uint16_t*>(d);
        const int n = fKind == TLuRowKind::Gray16 ? 1 : 2;
        for (int x = 0; x < w; ++x) {
          // A 16-bit gray image is copied as it is; other formats go through their 8-bit colour
          // and are widened by 257.
          o[n * x] = g16 ? g16[x] : uint16_t(grayAt(x) * 257);
          if (n == 2) o[2 * x + 1] = uint16_t(fAlpha[x] * 257);
        }
        break;
      }
    }
    return d;
  }
  ColorRow(y, fColor.data());
  const uint8_t* c = fColor.data();
  switch (fKind) {
    case TLuRowKind::BGR8: std::memcpy(d, c, size_t(w) * 3); break;
    case TLuRowKind::RGB8:
      for (int x = 0; x < w; ++x) {
        d[3 * size_t(x)] = c[3 * size_t(x) + 2];
        d[3 * size_t(x) + 1] = c[3 * size_t(x) + 1];
        d[3 * size_t(x) + 2] = c[3 * size_t(x)];
      }
      break;
    case TLuRowKind::BGRX8:
    case TLuRowKind::BGRA8:
      for (int x = 0; x < w; ++x) {
        std::memcpy(d + 4 * size_t(x), c + 3 * size_t(x), 3);
        // BGRX8 shares this loop, but its alpha row was not filled, so its fourth byte is set to
        // 255.
        d[4 * size_t(x) + 3] = alpha ? fAlpha[x] : 255;
      }
      break;
    case TLuRowKind::RGBA8:
      for (int x = 0; x < w; ++x) {
        d[4 * size_t(x)] = c[3 * size_t(x) + 2];
        d[4 * size_t(x) + 1] = c[3 * size_t(x) + 1];
        d[4 * size_t(x) + 2] = c[3 * size_t(x)];
        d[4 * size_t(x) + 3] = fAlpha[x];
      }
      break;
    default: break;
  }
  return d;
}

// ---- file stream ------------------------------------------------------------------------------

TLuFileWriteStream::TLuFileWriteStream(int fileDescriptor)
{
  // The stream owns the descriptor from here on: it is closed at once if fdopen fails, and later
  // by fclose. After such a failure there is no file, so reads and writes return 0 and seeks
  // return -1.
  fFile = fdopen(fileDescriptor, "w+b");
  if (!fFile) {
    fError = errno ? errno : EIO;
    ::close(fileDescriptor);
    return;
  }
  // The buffer has to be set before the first read or write on the file.
  std::setvbuf(fFile, nullptr, _IOFBF, 1 << 20);
}

TLuFileWriteStream::~TLuFileWriteStream()
{
  // Covers a stream that was not closed explicitly; errors are lost here, so a caller that needs
  // to know the outcome must call Close.
  if (fFile) std::fclose(fFile);
}

int64_t TLuFileWriteStream::Read(void* buffer, int64_t count)
{
  if (!fFile || count <= 0) return 0;
  const size_t n = std::fread(buffer, 1, static_cast<size_t>(count), fFile);
  fPosition += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

int64_t TLuFileWriteStream::Write(const void* buffer, int64_t count)
{
  // The first error sticks: later writes do nothing, so nothing is appended after a gap.
  if (!fFile || fError || count <= 0) return 0;
  errno = 0;
  const size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), fFile);
  if (n != static_cast<size_t>(count)) fError = errno ? errno : EIO;
  fPosition += static_cast<int64_t>(n);
  // Going back to patch a header must not shrink the size: after 1000 bytes, a seek to 0 and a
  // write of 14 leave the position at 14 and the size at 1000.
  fSize = std::max(fSize, fPosition);
  return static_cast<int64_t>(n);
}

int64_t TLuFileWriteStream::Seek(int64_t offset, TLuSeekOrigin origin)
{
  if (!fFile) return -1;
  const int64_t base = origin == luSeekBegin ? 0 : origin == luSeekCurrent ? fPosition : fSize;
  const int64_t target = base + offset;
  if (target < 0) return -1;
  if (target != fPosition) {
    if (fseeko(fFile, static_cast<off_t>(target), SEEK_SET) != 0) {
      if (!fError) fError = errno ? errno : EIO;
      return -1;
    }
    fPosition = target;
  }
  return fPosition;
}

bool TLuFileWriteStream::Close()
{
  if (!fFile) return false;
  errno = 0;
  // The order matters: fflush hands the buffer to the system, and only then can fsync put it on
  // disk. The file is closed even after an error, and the first error is the one kept. A second
  // call returns false.
  if (std::fflush(fFile) != 0 && !fError) fError = errno ? errno : EIO;
  if (!fError && fsync(fileno(fFile)) != 0) fError = errno ? errno : EIO;
  if (std::fclose(fFile) != 0 && !fError) fError = errno ? errno : EIO;
  fFile = nullptr;
  return fError == 0;
}

// ---- registry ---------------------------------------------------------------------------------

TLuSaveFunction LuSaveFunctionFor(int fileType)
{
  const auto info = FormatInfoFor(fileType);
  return info ? info->SaveFunction : nullptr;
}

int LuSaveFileTypeFor(const std::string& fileName)
{
  // A format that can be read but has no writer also gives 0, as the built-in GIF entry does.
  const int type = FileTypeForExtension(LuExtractFileExt(fileName));
  return LuSaveFunctionFor(type) ? type : 0;
}

bool LuSaveToStream(TLuBitmap& image, TLuStream& stream, int fileType, const TLuSaveOptions& options,
                    std::string& error)
{
  const TLuSaveFunction save = LuSaveFunctionFor(fileType);
  if (!save) {
    error = "no image writer for this file type";
    return false;
  }
  if (image.IsEmpty()) {
    error = "the image is empty";
    return false;
  }
  // An exception derived from std::exception becomes a plain failure with its text. The stream may
  // already hold part of the output by then.
  try {
    return save(stream, image, options, error);
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

// ---- atomic file save -------------------------------------------------------------------------

namespace {

std::string SystemText(int code) { return std::strerror(code); }

mode_t CreationMode()
{
  // The process's umask, read once (reading it means setting it, so never again while
  // other threads may create files).
  static const mode_t mask = [] {
    // The mask can only be read by setting it, so a temporary value goes in and the next line puts
    // the old one back. A mask of 022 gives new files 0666 & ~022 = 0644.
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

std::string FolderOf(const std::string& fileName)
{
  // A bare name gives ".", "/a.png" gives "/" and "pics/a.png" gives "pics".
  const size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

}  // namespace

bool LuSaveFileAtomically(const std::string& fileName,
                          const std::function<bool(TLuStream& out, std::string& error)>& produce, std::string& error)
{
  const std::string prefix = "cannot save \"" + fileName + "\": ";
  if (fileName.empty() || fileName.back() == '/') {
    error = prefix + "no file name";
    return false;
  }
  // A link is replaced through its target, so the link stays a link.
  std::string target = fileName;
  struct stat st {};
  if (lstat(fileName.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = realpath(fileName.c_str(), nullptr);
    if (real) {
      target = real;
      std::free(real);
    }
  }
  // This refills st with the data of the target itself; its mode is used for the new file only
  // when the target exists.
  const bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error = prefix + "it is a folder";
    return false;
  }
  // Renaming over a device or pipe would put an ordinary file in its place.
  if (exists && !S_ISREG(st.st_mode)) {
    error = prefix + "it is not a regular file";
    return false;
  }
  const std::string folder = FolderOf(target);
  const size_t slash = target.find_last_of('/');
  // The temporary file lies in the target's own folder, because rename cannot move a file to
  // another file system. For "/a/b.png" the pattern is "/a/.b.png.XXXXXX".
  std::string temp = (folder == "." && slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." +
                     target.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
  // mkstemp writes the chosen name into its argument, so it needs a modifiable, zero-terminated
  // copy. It creates the file readable by its owner alone, hence the change of permissions below.
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    error = prefix + "cannot create a file in \"" + folder + "\": " + SystemText(errno);
    return false;
  }
  temp = name.data();
  // The new file gets the old one's permissions, or those of a freshly created file.
  fchmod(fd, exists ? (st.st_mode & 07777) : CreationMode());

  TLuFileWriteStream out(fd);
  std::string reason;
  bool ok = out.Error() == 0;
  if (ok) {
    try {
      ok = produce(out, reason);
    } catch (const std::exception& e) {
      reason = e.what();
      ok = false;
    }
  }
  // Closing comes before the rename, so that a late write error is noticed while the old file is
  // still in place.
  const bool closed = out.Close();
  if (out.Error() != 0) {
    // The system's reason (disk full, quota, I/O error) says more than the encoder's.
    reason = "write error: " + SystemText(out.Error());
    ok = false;
  } else if (!closed && ok) {
    reason = "write error";
    ok = false;
  }
  // The rename swaps the files in one step: other programs see either the old file or the complete
  // new one.
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    reason = "cannot replace the file: " + SystemText(errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    error = prefix + (reason.empty() ? std::string("the writer failed") : reason);
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  // The new file is already in place, so failing to open or sync the folder does not turn the save
  // into a failure.
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

bool LuSaveToFile(TLuBitmap& image, const std::string& fileName, const TLuSaveOptions& options, std::string& error,
                  int fileType)
{
  // Type and image are checked before any file is created, so a refused save leaves the folder
  // untouched. "photo.xyz" with no such format registered gets type 0 and the message naming
  // ".xyz".
  if (fileType == 0) fileType = LuSaveFileTypeFor(fileName);
  if (!LuSaveFunctionFor(fileType)) {
    const std::string ext = LuExtractFileExt(fileName);
    error = "cannot save \"" + fileName + "\": " +
            (ext.empty() ? std::string("the name has no extension to choose the format by")
                         : "no image writer for \"" + ext + "\" files");
    return false;
  }
  if (image.IsEmpty()) {
    error = "cannot save \"" + fileName + "\": the image is empty";
    return false;
  }
  return LuSaveFileAtomically(
      fileName, [&](TLuStream& out, std::string& why) { return LuSaveToStream(image, out, fileType, options, why); },
      error);
}

}  // namespace lumora
