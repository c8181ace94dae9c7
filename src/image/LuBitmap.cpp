/*
 * Holds pixel rasters in a single zero-filled block, in several row segments or in a file seen
 * through a one-row buffer, and hides the difference behind Scanline, which turns a logical row
 * number into an address. Allocate sets the geometry, lets size and threshold choose the storage,
 * then fills. Changes of format, size or location move the raster into a temporary bitmap,
 * allocate anew and copy back. Because Allocate drops palette, profile and alpha channel, code
 * that needs them must set them aside first. Two smaller classes at the end keep rasters in memory
 * alone.
 */
#include "image/LuBitmap.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "common/LuGlobalSettings.h"
#include "common/LuParallel.h"
#include "image/LuFileBuffer.h"
#include "image/LuMask.h"

namespace lumora {

namespace {

constexpr int64_t kTaggedLimit = 2147483643;              // largest request of the tagged allocator
constexpr int64_t kDefaultThreshold = int64_t(32) << 20;  // 32 MiB
constexpr int64_t kMinSegmentSize = int64_t(10) << 20;    // segments smaller than this are not worth it
constexpr int64_t kCopyChunk = int64_t(1) << 20;
constexpr uintptr_t kBaseAlignment = 64;  // pixel rows start on a cache line
constexpr int64_t kBlockSlack = 128;      // room to move the base to the next aligned address

// Zero-filled block with kBlockSlack bytes of slack so that the base can be aligned.
uint8_t* AllocBlock(int64_t size, int allocator)
{
  // A null result stands for a request of no bytes as well as for a failed one, so callers treat
  // both as "no block". With a non-zero allocator the slack counts towards the limit, which makes
  // 2147483515 bytes the largest block granted.
  if (size <= 0) return nullptr;
  if (allocator != 0 && size + kBlockSlack > kTaggedLimit) return nullptr;
  if (static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max() - kBlockSlack) return nullptr;
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size) + kBlockSlack, 1));
}

// Rounds the address up to the next multiple of 64: 0x1010 plus 63 is 0x104F, and clearing the low
// six bits gives 0x1040. The move is at most 63 bytes and so stays inside the slack. The original
// block pointer must be kept as well, since that is the one std::free needs.
uint8_t* AlignBase(uint8_t* block)
{
  const auto addr = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<uint8_t*>((addr + kBaseAlignment - 1) & ~(kBaseAlignment - 1));
}

// Installed physical memory in bytes, read once; 0 when it cannot be read.
int64_t PhysicalMemory()
{
  static const int64_t bytes = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return int64_t(0);
    // The product is formed in double so that it cannot overflow where long has 32 bits.
    return static_cast<int64_t>(static_cast<double>(pages) * pageSize);
  }();
  return bytes;
}

// Rows spread over several zero-filled segments: start with 4 and double while a segment
// stays at least 10 MiB and fewer segments than rows are asked for.
bool AllocSegments(int64_t rowLen, int64_t height, std::vector<uint8_t*>& out, int& rowsPerSegmentOut)
{
  if (!LuGlobalSettings().AllowSegmentedMemory || LuStorageFaults().FailSegments) return false;
  if (rowLen <= 0 || height <= 0) return false;
  // Segments are memory too: a raster larger than the installed memory could only live on
  // overcommitted pages, so such a request is refused outright.
  const int64_t memory = PhysicalMemory();
  // Dividing instead of multiplying keeps the test free of overflow. Once it has passed, rowLen *
  // height is no larger than the installed memory, so the products below fit as well. When the
  // memory size is unknown the test is skipped.
  if (memory > 0 && rowLen > memory / height) return false;
  for (int64_t n = 4;; n *= 2) {
    // Rounded up, so the last segment may be shorter and the count may fall below n. Ten rows with
    // n = 4 give 3 rows per segment and 4 segments, the last with 1 row; five rows give 2 per
    // segment and just 3 segments.
    const int64_t rowsPerSegment = (height + n - 1) / n;
    const int64_t segmentSize = rowLen * rowsPerSegment;
    // The first round with four segments is tried whatever their size; the 10 MiB minimum applies
    // from eight segments on.
    if (segmentSize < kMinSegmentSize && n > 4) return false;
    const int64_t count = (height + rowsPerSegment - 1) / rowsPerSegment;
    std::vector<uint8_t*> segments;
    bool ok = true;
    for (int64_t i = 0; i < count && ok; ++i) {
      const int64_t rows = std::min(rowsPerSegment, height - i * rowsPerSegment);
      auto* p = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(rows * rowLen), 1));
      if (p) segments.push_back(p);
      ok = p != nullptr;
    }
    if (ok) {
      out = std::move(segments);
      rowsPerSegmentOut = static_cast<int>(rowsPerSegment);
      return true;
    }
    // A round that fails gives back what it got before the next one asks for smaller pieces. The
    // out parameters are written on success alone, so a failed call leaves them as they were.
    for (uint8_t* p : segments) std::free(p);
    if (n * 2 >= height) return false;
  }
}

// The limit sits a little below the installed memory: 11 GiB of memory gives 10 GiB. If the memory
// size cannot be read, 32 MiB is used.
int64_t PhysicalMemoryThreshold()
{
  const int64_t memory = PhysicalMemory();
  return memory > 0 ? LuTrunc(static_cast<double>(memory) / 1.1) : kDefaultThreshold;
}

// A negative setting means "derive it from the memory". Zero is a real value: every raster with at
// least one byte is then larger than the threshold and goes to a file first.
int64_t ThresholdForNewBitmap()
{
  const int64_t setting = LuGlobalSettings().FileStorageThreshold;
  return setting >= 0 ? setting : PhysicalMemoryThreshold();
}

// Zero, negative values and values that are not whole bytes fall back to 32 bits: 12 becomes 32,
// while 8 and 64 stay. LuRowLength divides by the result and by 8, so it relies on a positive
// multiple of 8.
int NormalisedAlignment(int bits) { return (bits <= 0 || bits % 8 != 0) ? 32 : bits; }

// Blend of C over Bg with weight W (0..LuWeightOne), arithmetic shift as the fixed-point rule says.
inline uint8_t BlendByte(int bg, int c, int w) { return static_cast<uint8_t>(bg + ((w * (c - bg)) >> LuWeightShift)); }

// Compositing a 1-bit image: pixels with less alpha than this show the background, which is
// white when its gray is at least kLightGray.
constexpr int kBitOpaqueAlpha = 192;
constexpr int kLightGray = 128;

}  // namespace

TLuStorageFaults& LuStorageFaults()
{
  static TLuStorageFaults faults;
  return faults;
}

const char* LuPixelFormatName(int format)
{
  static const char* const names[LuPixelFormatCount] = {"luNull", "lu1g",   "lu8p",    "lu8g",     "lu16g",  "lu24RGB",
                                                        "lu32f",  "luCMYK", "lu48RGB", "luCIELab", "lu32RGB"};
  return (format >= 0 && format < LuPixelFormatCount) ? names[format] : "luNull";
}

// Bytes per row, rounded up to the alignment. Five pixels of 24 bits are 120 bits; (120 + 31) / 32
// is 4 units of 4 bytes, so the row takes 16 bytes, of which 15 hold pixels and one is padding.
int64_t LuRowLength(int64_t width, int bitCount, int alignmentBits)
{
  const int64_t a = NormalisedAlignment(alignmentBits);
  return ((width * bitCount + a - 1) / a) * (a / 8);
}

// May return as well as throw. Without force it throws in diagnostic mode 3, and in mode 2 when a
// debugger is attached; in other modes it does nothing. Code after a call must therefore still
// handle the unsupported format itself, as CopyRectTo does by returning.
void LuUnsupportedPixelFormat(int code, bool force)
{
  std::string text = "Pixel format not supported for operation";
  if (code > 0) text += " (" + std::to_string(code) + ")";
  if (force) throw ELuException(text);
  const int mode = LuGlobalSettings().DiagnosticMode;
  if (mode == 3) throw ELuException(text);
  if (mode == 2 && LuDebuggerAttached()) throw ELuException("[Lumora Debugger]: " + text);
}

// ============================================================================================
// Construction and storage

TLuBitmap::TLuBitmap() { InitFields(); }

// The result of Allocate is not passed on: after a failed allocation the object exists with zero
// width and height.
TLuBitmap::TLuBitmap(int width, int height, TLuPixelFormat format, double fillValue, int alpha) : TLuBitmap()
{
  Allocate(width, height, format, fillValue, alpha);
}

TLuBitmap::TLuBitmap(const TLuBitmap& source) : TLuBitmap() { Assign(&source); }

// Right and bottom are inclusive, so left 2 and right 5 take four columns. A reversed range leaves
// the bitmap empty. The palette is copied separately because CopyRectTo hands it over just when
// the rectangle covers the whole source.
TLuBitmap::TLuBitmap(const TLuBitmap& source, int left, int top, int right, int bottom) : TLuBitmap()
{
  if (right < left || bottom < top) return;
  const int w = right - left + 1, h = bottom - top + 1;
  if (!Allocate(w, h, source.PixelFormat())) return;
  source.CopyPaletteTo(this);
  source.CopyRectTo(this, left, top, 0, 0, w, h, true);
}

TLuBitmap::~TLuBitmap()
{
  // The owner is told while the raster still exists; the storage goes afterwards.
  if (fOwner) fOwner->BitmapDestroying(this);
  FreeStorage();
}

// The channel marks are set before Allocate so that the fill inside it already sees an alpha
// channel. The fill value 255 makes the new channel opaque and sets its fFull. Called with 0 by 0,
// it returns an empty shell with the marks in place, which Assign or LuResampleBitmap then gives a
// raster.
std::unique_ptr<TLuBitmap> TLuBitmap::CreateAlphaChannel(int width, int height, TLuLocation location)
{
  auto a = std::make_unique<TLuBitmap>();
  a->fIsAlphaChannel = true;
  a->fChannelRole = luRoleAlpha;
  a->fLocation = location == luTBitmap ? luMemory : location;
  a->Allocate(width, height, lu8g, 255);
  return a;
}

// Overwrites the storage pointers without freeing them, so it may run only on a new object or
// after MoveStorageTo has emptied this one. luFile is merely the starting preference, since
// AllocateStorage turns it into memory for a raster within the threshold. fForceRealloc starts
// true so that the first Allocate cannot take its shortcut. Channel marks, profile and events are
// not touched here.
void TLuBitmap::InitFields()
{
  fWidth = fHeight = fBitCount = fChannelCount = 0;
  fRowLen = 0;
  fPixelFormat = luNull;
  fAlignment = 32;
  fOrientation = false;
  fLocation = luFile;
  fAllocator = 2;
  fForceRealloc = true;
  fThreshold = ThresholdForNewBitmap();
  fBlock = fBase = nullptr;
  fMemoryBorrowed = false;
  fPalette.clear();
  fPaletteUsed = 256;
  fAlpha.reset();
  fAlphaMode = luAlphaSeparate;
  fFull = false;
}

// Tries the kinds of storage in order and reports whether one worked. A raster of exactly the
// threshold size stays in memory; one byte more goes to a file. If the file cannot be made, memory
// is tried as one block and then as segments. The file comes last for rasters that began as
// memory, provided the setting allows it.
bool TLuBitmap::AllocateStorage()
{
  // Only the size decides between memory and file; the toolkit kind does not exist in the core.
  const int64_t size = fRowLen * fHeight;
  if (fLocation == luTBitmap) fLocation = luMemory;
  if (fLocation == luFile && size <= fThreshold)
    fLocation = luMemory;
  else if (fLocation == luMemory && size > fThreshold)
    fLocation = luFile;
  // Remembers a failed file attempt so that the fallback at the end does not repeat it.
  bool fileTried = false;
  if (fLocation == luFile) {
    if (AllocateFile(size)) return true;
    fileTried = true;
    fLocation = luMemory;
  }
  if (AllocateSingleBlock(size) || AllocateSegments()) return true;
  if (!fileTried && LuGlobalSettings().FallBackToFileStorage && AllocateFile(size)) return true;
  return false;
}

bool TLuBitmap::AllocateSingleBlock(int64_t size)
{
  if (LuStorageFaults().FailSingleBlock) return false;
  fBlock = AllocBlock(size, fAllocator);
  if (!fBlock) return false;
  fBase = AlignBase(fBlock);
  fLocation = luMemory;
  return true;
}

// fBase stays null here. Scanline looks at fBase first and at the segments second, so a segmented
// raster must not have a base address.
bool TLuBitmap::AllocateSegments()
{
  if (!AllocSegments(fRowLen, fHeight, fSegments, fRowsPerSegment)) return false;
  fLocation = luMemory;
  return true;
}

// File and row buffer are both obtained in local variables and moved into the members together. If
// either fails, the bitmap is unchanged and the local file object is destroyed on return, leaving
// the caller free to try another kind of storage.
bool TLuBitmap::AllocateFile(int64_t size)
{
  std::unique_ptr<TLuFileBuffer> file;
  try {
    file = std::make_unique<TLuFileBuffer>("IMG", size);
  } catch (const std::exception&) {
    return false;
  }
  // The row buffer is taken now so that Scanline never has to fail for lack of memory.
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[static_cast<size_t>(fRowLen)]());
  if (!row) return false;
  fFile = std::move(file);
  fRowBuffer = std::move(row);
  fMappedRow = -1;
  fLocation = luFile;
  return true;
}

// Can be called repeatedly, and on a bitmap without storage. A borrowed block is let go but not
// freed, because it belongs to someone else. A row changed in the file buffer is dropped
// unwritten, so code that still needs the file contents must move the storage away first.
void TLuBitmap::FreeStorage()
{
  if (fBlock && !fMemoryBorrowed) std::free(fBlock);
  fBlock = fBase = nullptr;
  fMemoryBorrowed = false;
  for (uint8_t* p : fSegments) std::free(p);
  fSegments.clear();
  fRowsPerSegment = 0;
  // The file goes away with its windows; nothing needs writing back.
  fAcquired.clear();
  fFile.reset();
  fRowBuffer.reset();
  fMappedRow = -1;
}

// Hands over the storage alone; the caller copies the geometry. Row buffer, mapped row and access
// travel together, so a changed row that is not yet in the file is written by the next flush of
// dest. That flush computes its offset from dest.fRowLen, which must match this bitmap's. dest
// must be another object, since its own storage is freed first.
void TLuBitmap::MoveStorageTo(TLuBitmap& dest)
{
  dest.FreeStorage();
  dest.fBlock = std::exchange(fBlock, nullptr);
  dest.fBase = std::exchange(fBase, nullptr);
  dest.fMemoryBorrowed = std::exchange(fMemoryBorrowed, false);
  dest.fSegments = std::move(fSegments);
  fSegments.clear();
  dest.fRowsPerSegment = std::exchange(fRowsPerSegment, 0);
  dest.fFile = std::move(fFile);
  dest.fRowBuffer = std::move(fRowBuffer);
  dest.fMappedRow = std::exchange(fMappedRow, -1);
  dest.fMappedAccess = fMappedAccess;
  dest.fAcquired = std::move(fAcquired);
  fAcquired.clear();
}

uint8_t* TLuBitmap::FileRow(int y) const
{
  // One mapped row per bitmap: the same buffer while row and access stay the same.
  uint8_t* buffer = fRowBuffer.get();
  // The pointer stays good until another row or another access mode is asked for, as the next call
  // reuses the same buffer. Code that needs two file rows together has to use AcquireScanline.
  if (fMappedRow == y && fMappedAccess == fAccess) return buffer;
  // The previous row must reach the file before its bytes are overwritten below. In write-only
  // mode the new row starts as zeros and is not read, so a caller in that mode must fill the whole
  // row: bytes it skips end up as zeros in the file.
  FlushFileRow();
  // A row that cannot be read reads as zeros rather than as the previous row's bytes.
  if (!(fAccess & luaRead) || !fFile->Read(int64_t(y) * fRowLen, buffer, fRowLen))
    std::memset(buffer, 0, static_cast<size_t>(fRowLen));
  fMappedRow = y;
  fMappedAccess = fAccess;
  return buffer;
}

void TLuBitmap::FlushFileRow() const
{
  // The access that counts is the one in force when the row was mapped, not the current fAccess,
  // which may have changed since. A row mapped for reading is forgotten without a write.
  // Afterwards no row is mapped, so the next Scanline goes back to the file.
  if (fMappedRow >= 0 && (fMappedAccess & luaWrite) && fFile)
    fFile->Write(int64_t(fMappedRow) * fRowLen, fRowBuffer.get(), fRowLen);
  fMappedRow = -1;
}

// Leaves the pixel format, alignment, orientation and location in place. SetSize depends on the
// kept format to give an emptied bitmap a raster again. With includingAlpha false the alpha
// channel survives as well.
void TLuBitmap::FreeImage(bool includingAlpha)
{
  if (includingAlpha) fAlpha.reset();
  fPalette.clear();
  FreeStorage();
  fWidth = fHeight = fBitCount = fChannelCount = 0;
  fRowLen = 0;
  fFull = false;
  fProfile.Clear();
}

// Memory holds rows bottom-up while the file holds them top-down, and fOrientation reverses the
// numbering on top of that. With height 4 and the flag off, row 0 is the last row in memory, at 3
// * fRowLen, and the first in the file. With the flag on, row 0 is at the base. Returns null for a
// row out of range and for a bitmap with a recorded size but no storage.
uint8_t* TLuBitmap::Scanline(int row) const
{
  if (row < 0 || row >= fHeight) return nullptr;
  const int y = fOrientation ? fHeight - 1 - row : row;
  if (fBase) return fBase + static_cast<int64_t>(fHeight - 1 - y) * fRowLen;
  if (!fSegments.empty()) {
    const int p = fHeight - 1 - y;  // physical rows run bottom-up across the segments
    // With 3 rows per segment, physical row 7 is row 1 of segment 2.
    return fSegments[p / fRowsPerSegment] + static_cast<int64_t>(p % fRowsPerSegment) * fRowLen;
  }
  if (fFile) return FileRow(y);
  return nullptr;
}

// Multiplies before dividing so that formats below one byte work: column 10 at 1 bit per pixel is
// in byte 1. Finding the bit within the byte is left to the caller. The column is not checked.
uint8_t* TLuBitmap::GetPixelAddress(int row, int col, int) const
{
  uint8_t* line = Scanline(row);
  return line ? line + (static_cast<int64_t>(col) * fBitCount) / 8 : nullptr;
}

// Gives a file row its own window, so that several rows can be held at the same time, which
// Scanline cannot offer. Each successful call needs a ReleaseScanline with the same row number. In
// memory storage it is plain Scanline and the release does nothing.
uint8_t* TLuBitmap::AcquireScanline(int row)
{
  if (!fFile) return Scanline(row);
  if (row < 0 || row >= fHeight) return nullptr;
  const int y = fOrientation ? fHeight - 1 - row : row;
  FlushFileRow();  // the new window must see what was written through Scanline
  uint8_t* p = fFile->MapWindow(int64_t(y) * fRowLen, fRowLen, fAccess);
  if (p) fAcquired.emplace_back(row, p);
  return p;
}

void TLuBitmap::ReleaseScanline(int row)
{
  if (!fFile) return;
  // Searched from the newest entry, so when one row was acquired twice the later window is
  // released first.
  for (auto it = fAcquired.rbegin(); it != fAcquired.rend(); ++it) {
    if (it->first != row) continue;
    // The released window is the newer view of the row: the Scanline copy is written first and
    // then dropped, so the next Scanline reads the window's bytes.
    const int y = fOrientation ? fHeight - 1 - row : row;
    if (fMappedRow == y) FlushFileRow();
    fFile->ReleaseWindow(it->second);
    // A reverse iterator's base() points one past the element it refers to, so the iterator is
    // advanced by one before converting; the erase then hits the entry just found.
    fAcquired.erase(std::next(it).base());
    return;
  }
}

bool TLuBitmap::Allocate(int width, int height, TLuPixelFormat format, double fillValue, int alpha)
{
  bool result = true;
  // With the same geometry and format, no fill (-1), alpha 255 and no forced reallocation, the
  // existing raster is kept with its contents. Otherwise the image is freed, its alpha channel
  // included. The format is recorded before the size is judged, so it remains after a refused or
  // failed call while width and height are zero.
  if (!(!fForceRealloc && width == fWidth && height == fHeight && format == fPixelFormat && fillValue == -1 &&
        alpha == 255)) {
    FreeImage(true);
    fPixelFormat = format;
    const int bits = (format < LuPixelFormatCount) ? LuPixelFormatBits[format] : 0;
    const int64_t rowLen = width > 0 ? LuRowLength(width, bits, fAlignment) : 0;
    // Refuse sizes whose byte count does not fit instead of wrapping around.
    const bool valid = width > 0 && height > 0 && format != luNull && format < LuPixelFormatCount &&
                       rowLen <= std::numeric_limits<int64_t>::max() / height;
    // Height is known to be positive before it is used as a divisor, because the conditions above
    // stop at the first false one. The division keeps fRowLen * fHeight within 64 bits for
    // AllocateStorage.
    if (valid) {
      fWidth = width;
      fHeight = height;
      fBitCount = bits;
      fChannelCount = LuPixelFormatChannels[format];
      fRowLen = rowLen;
      if (format == lu8p) fPalette.assign(256, TRGB{});
      if (!AllocateStorage()) {
        fWidth = fHeight = fBitCount = fChannelCount = 0;
        fRowLen = 0;
        fPalette.clear();
        result = false;
      }
    } else {
      result = false;
    }
    fForceRealloc = false;
    if (result) {
      // clNone means transparent white: Fill gets alpha 0 and makes a channel for it. An alpha of
      // 255 is passed on as -1, which tells Fill to leave the alpha channel alone, so an opaque
      // fill does not create one.
      if (fillValue == static_cast<double>(clNone))
        Fill(0, clWhite);
      else if (fillValue != -1)
        Fill(alpha == 255 ? -1 : alpha, fillValue);
    }
  }
  // Reached on the shortcut and after a failure too, so OnChange handlers may find the bitmap
  // empty.
  NotifyChanged();
  return result;
}

bool TLuBitmap::AllocateRGB(int width, int height, int64_t fillColor, int alpha)
{
  return Allocate(width, height, lu24RGB, static_cast<double>(fillColor), alpha);
}

void TLuBitmap::SetLocation(TLuLocation location)
{
  // The toolkit storage kind does not exist in the core, so asking for it changes nothing.
  if (location == fLocation || location == luTBitmap) return;
  // Without a raster the location is simply a preference for the next Allocate.
  if (IsEmpty() || fPixelFormat == luNull) {
    fLocation = location;
    return;
  }
  const TLuLocation old = fLocation;
  TLuBitmap tmp;
  MoveContentTo(tmp);
  // Puts the untouched original back. TransferTo would overwrite the events with the empty ones of
  // tmp, so they are taken out first and returned afterwards.
  auto moveBack = [&] {
    auto onChange = std::move(OnChange);
    auto onProgress = std::move(OnProgress);
    const bool modified = fModified;
    const int64_t threshold = fThreshold;
    tmp.TransferTo(this);
    OnChange = std::move(onChange);
    OnProgress = std::move(onProgress);
    fModified = modified;
    fThreshold = threshold;
  };
  fLocation = location;
  fForceRealloc = true;
  // AllocateStorage decides by size and may overrule the request: asking for luFile with a raster
  // within the threshold ends in memory again. In that case the original storage is handed back
  // instead of being copied into an equal one.
  if (!Allocate(tmp.fWidth, tmp.fHeight, tmp.fPixelFormat) || fLocation == old) {
    moveBack();
    return;
  }
  CopyPixelsFrom(tmp);
  // The new allocation started from a freed image, so everything beyond the pixels is brought over
  // from tmp. The alpha channel is then asked to move as well, and its own size and threshold
  // decide whether it does.
  fPalette = std::move(tmp.fPalette);
  fPaletteUsed = tmp.fPaletteUsed;
  fProfile = std::move(tmp.fProfile);
  fAlphaMode = tmp.fAlphaMode;
  fFull = tmp.fFull;
  fAlpha = std::move(tmp.fAlpha);
  if (fAlpha) fAlpha->SetLocation(location);
}

void TLuBitmap::SetRowAlignment(int bits)
{
  const int a = NormalisedAlignment(bits);
  if (a == fAlignment) return;
  if (IsEmpty() || fPixelFormat == luNull) {
    fAlignment = a;
    return;
  }
  // tmp keeps the old alignment, and the pixels pass through it on the way to the new row length.
  // Five 24-bit pixels take 16 bytes at 32-bit alignment and 15 at 8-bit; CopyPixelsFrom copies
  // the shorter of the two, so just padding is lost.
  TLuBitmap tmp;
  tmp.fAlignment = fAlignment;
  tmp.Allocate(fWidth, fHeight, fPixelFormat);
  tmp.fOrientation = fOrientation;
  tmp.CopyPixelsFrom(*this);
  auto palette = fPalette;
  const bool full = fFull;
  fAlignment = a;
  fForceRealloc = true;
  // Allocate frees the alpha channel together with the image, so it is set aside and put back
  // afterwards.
  auto alpha = std::move(fAlpha);
  Allocate(tmp.fWidth, tmp.fHeight, tmp.fPixelFormat);
  fAlpha = std::move(alpha);
  CopyPixelsFrom(tmp);
  fPalette = palette;
  fFull = full;
}

void TLuBitmap::SetOrientation(bool flag)
{
  // The rows are reversed in storage and the numbering is reversed with them, so row numbers keep
  // their contents. Rows A, B, C become C, B, A, and with the flag on row 0 is read from the far
  // end, which is A again. The alpha channel follows to keep the same layout.
  if (flag == fOrientation) return;
  if (!IsEmpty()) FlipVertical();
  fOrientation = flag;
  if (fAlpha) fAlpha->SetOrientation(flag);
}

void TLuBitmap::FlipVertical()
{
  // Two rows at once: acquired rows stay valid together also in file storage.
  std::vector<uint8_t> tmp(static_cast<size_t>(fRowLen));
  // Stops at half the height: five rows swap 0 with 4 and 1 with 3, and the middle row stays.
  for (int y = 0; y < fHeight / 2; ++y) {
    const int z = fHeight - 1 - y;
    uint8_t* a = AcquireScanline(y);
    uint8_t* b = AcquireScanline(z);
    if (a && b) {
      std::memcpy(tmp.data(), a, fRowLen);
      std::memcpy(a, b, fRowLen);
      std::memcpy(b, tmp.data(), fRowLen);
    }
    ReleaseScanline(z);
    ReleaseScanline(y);
  }
}

// ============================================================================================
// Palette

TRGB TLuBitmap::GetPaletteColor(int index) const
{
  // An index out of range reads as black, while SetPaletteColor ignores one.
  if (index < 0 || index >= PaletteLength()) return TRGB{};
  return fPalette[index];
}

void TLuBitmap::SetPaletteColor(int index, TRGB color)
{
  if (index < 0 || index >= PaletteLength()) return;
  fPalette[index] = color;
  NotifyChanged();
}

void TLuBitmap::CopyPaletteTo(TLuBaseBitmap* dest) const
{
  // A destination that is not a TLuBitmap is left as it is.
  if (auto* d = dynamic_cast<TLuBitmap*>(dest)) {
    if (d == this) return;
    d->fPalette = fPalette;
    d->fPaletteUsed = fPaletteUsed;
  }
}

// ============================================================================================
// Copy and transfer

void TLuBitmap::AdoptBlock(const TLuBitmap& geometry, uint8_t* block, uint8_t* base)
{
  // Frees the image (keeping the alpha channel) and takes Block as storage laid out like Geometry.
  auto alpha = std::move(fAlpha);
  // FreeImage also resets fMemoryBorrowed, so this bitmap owns the block it takes and will free
  // it. The alignment is not copied from the geometry; callers must see that fAlignment matches
  // the row length they hand over.
  FreeImage(true);
  fAlpha = std::move(alpha);
  fBlock = block;
  fBase = base;
  fWidth = geometry.fWidth;
  fHeight = geometry.fHeight;
  fPixelFormat = geometry.fPixelFormat;
  fBitCount = geometry.fBitCount;
  fChannelCount = geometry.fChannelCount;
  fRowLen = geometry.fRowLen;
  fLocation = luMemory;
  fForceRealloc = false;
}

void TLuBitmap::CopyGeometryFrom(const TLuBitmap& src)
{
  // Keep a block that fits the source exactly; otherwise allocate anew.
  const bool keep = fBlock && !fMemoryBorrowed && fLocation == luMemory && fWidth == src.fWidth &&
                    fHeight == src.fHeight && fPixelFormat == src.fPixelFormat && fAlignment == src.fAlignment &&
                    src.ImageSize() <= fThreshold;
  // The kept block still holds the old pixels, so a CopyPixelsFrom has to follow, as it does in
  // Assign and AssignImage.
  if (keep) {
    uint8_t* block = fBlock;
    uint8_t* base = fBase;
    fBlock = nullptr;  // detach so that FreeImage keeps it
    AdoptBlock(src, block, base);
  } else {
    auto alpha = std::move(fAlpha);
    fAlignment = src.fAlignment;
    fForceRealloc = true;
    Allocate(src.fWidth, src.fHeight, src.fPixelFormat);
    fAlpha = std::move(alpha);
  }
  fAlignment = src.fAlignment;
}

void TLuBitmap::CopyPixelsFrom(const TLuBitmap& src)
{
  if (IsEmpty() || src.IsEmpty() || &src == this) return;
  // Row lengths and heights may differ, as when a bitmap is resized; the common part is copied
  // from row 0 and from the left edge.
  const int64_t n = std::min(fRowLen, src.fRowLen);
  const int rows = std::min(fHeight, src.fHeight);
  // File rows need not be read when they are overwritten whole, nor the source's written back.
  TLuAccessScope srcAccess(const_cast<TLuBitmap&>(src), luaRead);
  // Write-only is possible just when whole rows are overwritten. With 16-byte rows here and
  // 12-byte rows in the source, the last 4 bytes must first be read, or a file row would get zeros
  // there.
  TLuAccessScope access(*this, n == fRowLen ? luaWrite : luaRead | luaWrite);
  if (fFile) {
    FlushFileRow();
    if (src.fFile && fRowLen == src.fRowLen && fHeight == src.fHeight && fOrientation == src.fOrientation) {
      // Same layout on both sides: the files are byte-identical copies.
      src.FlushFileRow();
      // Both bitmaps have written back their buffered row by now, otherwise the copy would miss
      // its changes. If the file copy fails, the row loop at the end does the work.
      if (fFile->CopyFrom(*src.fFile)) return;
    } else if (!src.fFile && fRowLen == src.fRowLen) {
      // Rows gathered into 1 MiB pieces, each written in one go at its place in the file.
      const int perChunk = static_cast<int>(std::min<int64_t>(std::max<int64_t>(1, kCopyChunk / fRowLen), rows));
      // A row length of 3000 gives 349 rows per piece, and rows longer than 1 MiB go one at a
      // time. If the piece cannot be allocated, the code falls through to copying row by row.
      std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[static_cast<size_t>(perChunk * fRowLen)]);
      bool ok = chunk != nullptr;
      for (int y0 = 0; ok && y0 < rows; y0 += perChunk) {
        const int k = std::min(perChunk, rows - y0);
        // Physical file rows are top-down after the orientation flag.
        const int64_t first = fOrientation ? int64_t(fHeight) - y0 - k : y0;
        // With the orientation flag the piece is gathered backwards so that it still lies in
        // ascending file order. For height 10 and a first piece of 4 rows, first is 6 and the
        // piece begins with source row 3, which belongs at file row 10 - 1 - 3 = 6.
        for (int i = 0; i < k; ++i)
          std::memcpy(chunk.get() + int64_t(i) * fRowLen, src.Scanline(fOrientation ? y0 + k - 1 - i : y0 + i), n);
        ok = fFile->Write(first * fRowLen, chunk.get(), int64_t(k) * fRowLen);
      }
      if (ok) return;
    }
  }
  // Large copies in row bands: one thread alone does not reach the memory's bandwidth.
  LuParallelRows(rows, int64_t(rows) * std::min(fWidth, src.fWidth), HasStableRows() && src.HasStableRows(),
                 [&](int first, int end) {
                   // Bands call Scanline from several threads. A file bitmap has one shared row
                   // buffer behind it, hence the test for stable rows on both sides.
                   for (int y = first; y < end; ++y) std::memcpy(Scanline(y), src.Scanline(y), n);
                 });
}

// Makes this bitmap a deep copy of the source, alpha channel and display settings included; events
// and saved states stay its own. A null source is ignored, while an object of another class
// throws.
void TLuBitmap::Assign(const TLuObject* source, bool copyParams)
{
  if (!source) return;
  const auto* src = dynamic_cast<const TLuBitmap*>(source);
  if (!src) throw ELuException("Invalid Source");
  if (src == this) return;
  fForceRealloc = true;

  CopyGeometryFrom(*src);
  // Set before the pixels are copied, because rows are copied by logical number and the direct
  // file copy requires the same orientation on both sides.
  fOrientation = src->fOrientation;
  fAlphaMode = src->AlphaMode();
  CopyPixelsFrom(*src);
  fFull = src->fFull;

  if (!fIsAlphaChannel) {
    const TLuBitmap* srcAlpha =
        src->fChannelRole == luRoleImage && src->AlphaMode() != luAlphaNone ? src->fAlpha.get() : nullptr;
    if (!srcAlpha) {
      fAlpha.reset();
    } else {
      // The recursion ends after one level, since the channel carries fIsAlphaChannel and skips
      // this block. The marks are set again below because Assign does not copy them.
      if (!fAlpha) fAlpha = CreateAlphaChannel(0, 0, fLocation);
      fAlpha->fOrientation = false;
      fAlpha->Assign(srcAlpha, false);
      fAlpha->fIsAlphaChannel = true;
      fAlpha->fChannelRole = luRoleAlpha;
    }
  }

  // Palette and profile can be copied only now, because CopyGeometryFrom cleared them when it
  // freed the image.
  fProfileInUse = src->fProfileInUse;
  fPalette = src->fPalette;
  fPaletteUsed = src->fPaletteUsed;
  fBWMethod = src->fBWMethod;
  fGrayLow = src->fGrayLow;
  fGrayHigh = src->fGrayHigh;
  std::copy(std::begin(src->fChannelOffset), std::end(src->fChannelOffset), fChannelOffset);
  fAnyOffset = src->fAnyOffset;
  fContrast = src->fContrast;
  fProfile = src->fProfile;
  fDisplayMap = src->fDisplayMap;
  if (copyParams && src->fParams) fParams = src->fParams->Clone();
  NotifyChanged();
}

// Takes over the raster, palette and profile but keeps this bitmap's alpha channel and
// orientation. Unlike Assign it throws on null, and an empty source changes nothing. With
// allowTake the source may be emptied, so the caller must not need it afterwards.
void TLuBitmap::AssignImage(const TLuObject* source, bool allowTake)
{
  const auto* src = dynamic_cast<const TLuBitmap*>(source);
  if (!src) throw ELuException("Invalid Source");
  if (src == this || src->IsEmpty()) return;
  fAlphaMode = luAlphaSeparate;
  fForceRealloc = true;
  auto* mutableSrc = const_cast<TLuBitmap*>(src);
  // The block can change hands only if its bytes mean the same here: equal orientation, allocator
  // and alignment, owned memory, and a size within this bitmap's threshold. If one condition
  // fails, the pixels are copied and the source keeps its raster.
  if (allowTake && src->fBlock && !src->fMemoryBorrowed && src->fLocation == luMemory &&
      src->fOrientation == fOrientation && src->fAllocator == fAllocator && src->fAlignment == fAlignment &&
      src->ImageSize() <= fThreshold) {
    // Move the block instead of copying it; the source is left without a raster.
    AdoptBlock(*src, mutableSrc->fBlock, mutableSrc->fBase);
    fAlignment = src->fAlignment;
    fFull = src->fFull;
    fPalette = src->fPalette;
    fPaletteUsed = src->fPaletteUsed;
    fProfile = src->fProfile;
    // The source must forget the block before FreeImage runs on it; otherwise it would free memory
    // that this bitmap now owns.
    mutableSrc->fBlock = mutableSrc->fBase = nullptr;
    mutableSrc->FreeImage(true);
    mutableSrc->fForceRealloc = true;
    NotifyChanged();
    return;
  }
  const auto palette = src->fPalette;
  CopyGeometryFrom(*src);
  CopyPixelsFrom(*src);
  fFull = src->fFull;
  fPalette = palette;
  fPaletteUsed = src->fPaletteUsed;
  fProfile = src->fProfile;
  NotifyChanged();
}

// Moves raster, palette, alpha channel, profile and events to dest and leaves this bitmap in its
// starting state. The file threshold stays with each object. Saved states, parameters and the
// attached mask are not moved either.
void TLuBitmap::TransferTo(TLuBitmap* dest)
{
  if (!dest) throw ELuException("Invalid Destination");
  if (dest == this) return;
  dest->FreeImage(true);
  dest->fWidth = fWidth;
  dest->fHeight = fHeight;
  dest->fBitCount = fBitCount;
  dest->fChannelCount = fChannelCount;
  dest->fRowLen = fRowLen;
  dest->fPixelFormat = fPixelFormat;
  dest->fAlignment = fAlignment;
  dest->fOrientation = fOrientation;
  dest->fLocation = fLocation;
  dest->fAllocator = fAllocator;
  dest->fForceRealloc = fForceRealloc;
  MoveStorageTo(*dest);
  dest->fPalette = std::move(fPalette);
  dest->fPaletteUsed = fPaletteUsed;
  dest->fAlpha = std::move(fAlpha);
  dest->fAlphaMode = fAlphaMode;
  dest->fIsAlphaChannel = fIsAlphaChannel;
  dest->fChannelRole = fChannelRole;
  dest->fFull = fFull;
  dest->fProfile = std::move(fProfile);
  dest->OnChange = std::move(OnChange);
  dest->OnProgress = std::move(OnProgress);
  dest->fModified = fModified;
  const bool isAlpha = fIsAlphaChannel;
  const TLuChannelRole role = fChannelRole;
  const int64_t threshold = fThreshold;  // fixed for the life of the bitmap
  InitFields();
  fThreshold = threshold;
  fIsAlphaChannel = isAlpha;
  fChannelRole = role;
  fProfile.Clear();
  OnChange = nullptr;
  OnProgress = nullptr;
}

void TLuBitmap::MoveContentTo(TLuBitmap& tmp)
{
  // Internal re-layouts move the raster out and build a new one; the wiring, the channel marks
  // and the layout settings stay with this bitmap.
  auto onChange = std::move(OnChange);
  auto onProgress = std::move(OnProgress);
  const bool modified = fModified;
  TransferTo(&tmp);
  OnChange = std::move(onChange);
  OnProgress = std::move(onProgress);
  fModified = modified;
  // TransferTo has reset orientation, alignment and allocator to their starting values. They must
  // be back before the caller allocates, because the row length depends on the alignment and the
  // row order on the orientation.
  fIsAlphaChannel = tmp.fIsAlphaChannel;
  fChannelRole = tmp.fChannelRole;
  fOrientation = tmp.fOrientation;
  fAlignment = tmp.fAlignment;
  fAllocator = tmp.fAllocator;
}

void TLuBitmap::SaveState()
{
  // The events stay with this bitmap: a snapshot is content, not wiring.
  auto onChange = OnChange;
  auto onProgress = OnProgress;
  auto saved = std::make_unique<TLuBitmap>();
  // The original raster itself becomes the snapshot, and this bitmap continues with a deep copy of
  // it. Row pointers obtained before the call therefore belong to the snapshot afterwards.
  TransferTo(saved.get());
  saved->OnChange = nullptr;
  saved->OnProgress = nullptr;
  OnChange = onChange;
  OnProgress = onProgress;
  Assign(saved.get(), false);
  fStates.push_back(std::move(saved));
}

void TLuBitmap::RestoreState()
{
  // States come back in reverse order of saving, and each can be restored once; without a saved
  // state the call does nothing. The events are held aside because TransferTo would replace them
  // with the snapshot's empty ones.
  if (fStates.empty()) return;
  auto onChange = std::move(OnChange);
  auto onProgress = std::move(OnProgress);
  std::unique_ptr<TLuBitmap> top = std::move(fStates.back());
  fStates.pop_back();
  FreeImage(true);
  top->TransferTo(this);
  OnChange = std::move(onChange);
  OnProgress = std::move(onProgress);
}

void TLuBitmap::CopyRectTo(TLuBitmap* dest, int srcX, int srcY, int dstX, int dstY, int width, int height,
                           bool includeAlpha) const
{
  if (!dest) throw ELuException("Invalid Destination");
  if (width < 1 || height < 1 || IsEmpty() || dest->IsEmpty()) return;
  if (dest == this) {
    // Within one bitmap the rectangles may overlap, and file rows cannot be held two at a
    // time: the pixels come from a copy.
    const TLuBitmap snapshot(*this);
    snapshot.CopyRectTo(dest, srcX, srcY, dstX, dstY, width, height, includeAlpha);
    return;
  }
  // Negative coordinates shift the other origin and shorten the rectangle.
  if (dstX < 0) {
    // A destination of -3 with source 0 and width 10 becomes destination 0, source 3 and width 7.
    // The source is shifted here before its own sign is tested below, so both corrections add up.
    srcX -= dstX;
    width += dstX;
    dstX = 0;
  }
  if (dstY < 0) {
    srcY -= dstY;
    height += dstY;
    dstY = 0;
  }
  if (srcX < 0) {
    dstX -= srcX;
    width += srcX;
    srcX = 0;
  }
  if (srcY < 0) {
    dstY -= srcY;
    height += srcY;
    srcY = 0;
  }
  // After the shifts all four origins are at least zero, and this cuts the far sides to whichever
  // bitmap ends first. A width or height that falls below 1 means that nothing overlaps.
  width = std::min({width, fWidth - srcX, dest->fWidth - dstX});
  height = std::min({height, fHeight - srcY, dest->fHeight - dstY});
  if (width < 1 || height < 1) return;

  const TLuPixelFormat sf = fPixelFormat, df = dest->fPixelFormat;
  if (sf == df && sf == lu1g) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) dest->SetPixels1g(dstX + x, dstY + y, Pixels1g(srcX + x, srcY + y));
  } else if (sf == df) {
    // The formats are equal and larger than one bit here, so pixels sit on byte boundaries and
    // whole runs can be copied.
    const int bpp = fBitCount / 8;
    for (int y = 0; y < height; ++y)
      std::memcpy(dest->Scanline(dstY + y) + int64_t(dstX) * bpp, Scanline(srcY + y) + int64_t(srcX) * bpp,
                  int64_t(width) * bpp);
    // A partial copy leaves the destination its own palette, so the copied indices take on the
    // destination's colours.
    if (sf == lu8p && srcX == 0 && srcY == 0 && width == fWidth && height == fHeight) CopyPaletteTo(dest);
    if (dest->fFull && !fFull) dest->fFull = false;
  } else if ((sf == lu1g || sf == lu8g) && (df == lu24RGB || df == lu32RGB)) {
    const int bpp = df == lu24RGB ? 3 : 4;
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = Scanline(srcY + y);
      uint8_t* d = dest->Scanline(dstY + y) + int64_t(dstX) * bpp;
      for (int x = 0; x < width; ++x, d += bpp) {
        const int sx = srcX + x;
        // The leftmost pixel is the highest bit: for sx = 10 the byte is 1 and the shift is 5. Bit
        // 1 becomes 255 and bit 0 becomes 0, and the value then goes into the three colour bytes.
        const uint8_t v = sf == lu1g ? ((s[sx >> 3] >> (7 - (sx & 7))) & 1 ? 255 : 0) : s[sx];
        d[0] = d[1] = d[2] = v;
        if (v != 255) dest->fFull = false;
      }
    }
  } else {
    LuUnsupportedPixelFormat();
    return;
  }

  if (includeAlpha && fAlpha && fChannelRole == luRoleImage) {
    const TLuBitmap* srcAlpha = fAlpha.get();
    std::unique_ptr<TLuBitmap> resized;
    // The rectangle is given in image pixels, so a channel of another size is brought to the image
    // size before the same coordinates are used on it.
    if (srcAlpha->fWidth != fWidth || srcAlpha->fHeight != fHeight) {
      resized = std::make_unique<TLuBitmap>();
      LuResampleBitmap(*srcAlpha, *resized, fWidth, fHeight, rfNearest);
      srcAlpha = resized.get();
    }
    // May create the channel in dest, switches dest to a separate channel, and throws if dest is
    // not an ordinary image.
    TLuBitmap* dstAlpha = dest->AlphaChannel();
    const bool full = dstAlpha->fFull && srcAlpha->fFull;
    srcAlpha->CopyRectTo(dstAlpha, srcX, srcY, dstX, dstY, width, height, false);
    dstAlpha->fFull = full;
  }
  dest->NotifyChanged();
}

void TLuBitmap::SetAttachedMask(std::unique_ptr<TLuMask> mask) { fMask = std::move(mask); }

// ============================================================================================
// Pixel writers

void TLuBitmap::SetPixels1g(int x, int y, bool v)
{
  // For x = 10 this is byte 1 and bit 0x20. These writers do not check coordinates: Scanline
  // returns null for a row out of range, so callers must stay inside the bitmap.
  uint8_t& b = Scanline(y)[x >> 3];
  const uint8_t bit = uint8_t(0x80 >> (x & 7));
  if (v) {
    b |= bit;
  } else {
    b &= uint8_t(~bit);
    // The pixel writers lower fFull but do not raise it, since one full pixel says nothing about
    // the others. CheckFull finds out by scanning.
    fFull = false;
  }
}

void TLuBitmap::SetPixels8(int x, int y, uint8_t v)
{
  Scanline(y)[x] = v;
  if (v != 255) fFull = false;
}

void TLuBitmap::SetPixels16g(int x, int y, uint16_t v)
{
  reinterpret_cast<uint16_t*>(Scanline(y))[x] = v;
  if (v != 65535) fFull = false;
}

void TLuBitmap::SetPixels24RGB(int x, int y, TRGB v)
{
  *Pixels24RGBAddr(x, y) = v;
  if (v.r != 255 || v.g != 255 || v.b != 255) fFull = false;
}

void TLuBitmap::SetPixels32f(int x, int y, float v)
{
  reinterpret_cast<float*>(Scanline(y))[x] = v;
  // Written as a negation so that NaN, which fails the comparison, also clears the flag.
  if (!(v >= 1.0f)) fFull = false;
}

void TLuBitmap::SetPixelsCMYK(int x, int y, TCMYK v)
{
  *PixelsCMYKAddr(x, y) = v;
  if (v.c != 255 || v.m != 255 || v.y != 255 || v.k != 255) fFull = false;
}

void TLuBitmap::SetPixels32RGB(int x, int y, TRGBA v)
{
  *Pixels32RGBAddr(x, y) = v;
  if (v.r != 255 || v.g != 255 || v.b != 255) fFull = false;
}

void TLuBitmap::SetPixels48RGB(int x, int y, TRGB48 v)
{
  reinterpret_cast<TRGB48*>(Scanline(y))[x] = v;
  if (v.r != 65535 || v.g != 65535 || v.b != 65535) fFull = false;
}

void TLuBitmap::SetPixelsCIELab(int x, int y, TCIELab v)
{
  reinterpret_cast<TCIELab*>(Scanline(y))[x] = v;
  fFull = false;
}

TRGB TLuBitmap::GetPixelRGB(int x, int y) const
{
  switch (fPixelFormat) {
    case lu1g: return Pixels1g(x, y) ? LuRGB(255, 255, 255) : TRGB{};
    case lu8p:
      if (fPalette.empty()) return TRGB{};
      // An index past the end of a short palette shows its last colour.
      return fPalette[std::min<int>(Pixels8(x, y), PaletteLength() - 1)];
    case lu8g: {
      const uint8_t g = Pixels8(x, y);
      return LuRGB(g, g, g);
    }
    case lu16g: {
      const uint8_t g = uint8_t(Pixels16g(x, y) >> 8);
      return LuRGB(g, g, g);
    }
    case lu24RGB: return Pixels24RGB(x, y);
    case lu32f: {
      // Guarded: NaN and out-of-range floats give defined bytes.
      const float f = Pixels32f(x, y);
      const double v = f * 255.0;
      // NaN fails the comparison and gives 0, as do negative values; values above 1.0 stop at 255.
      const uint8_t g = (v >= 0) ? uint8_t(std::min(255.0, v)) : uint8_t(0);
      return LuRGB(g, g, g);
    }
    case luCMYK: return CMYKToRGB(PixelsCMYK(x, y));
    case lu48RGB: {
      const TRGB48 p = Pixels48RGB(x, y);
      return LuRGB(uint8_t(p.r >> 8), uint8_t(p.g >> 8), uint8_t(p.b >> 8));
    }
    case luCIELab: return LabToRGB(PixelsCIELab(x, y));
    case lu32RGB: {
      const TRGBA p = Pixels32RGB(x, y);
      return LuRGB(p.r, p.g, p.b);
    }
    default: return TRGB{};
  }
}

void TLuBitmap::SetPixelRGB(int x, int y, uint32_t packedRGB)
{
  const TRGB c = LuPackedToRGB(packedRGB);
  const int gray = LuGrayOf(c.r, c.g, c.b);
  switch (fPixelFormat) {
    // For a 1-bit image a colour other than pure black sets the bit, however dark it is.
    case lu1g: SetPixels1g(x, y, c.r || c.g || c.b); break;
    case lu8g: SetPixels8(x, y, uint8_t(gray)); break;
    // Multiplying by 257 repeats the byte, so 255 becomes 65535 and 0x80 becomes 0x8080.
    // GetPixelRGB takes the high byte and so returns the original value.
    case lu16g: SetPixels16g(x, y, uint16_t(gray * 257)); break;
    case lu24RGB: SetPixels24RGB(x, y, c); break;
    case lu32f: SetPixels32f(x, y, float(gray / 255.0)); break;
    case luCMYK: SetPixelsCMYK(x, y, RGBToCMYK(c)); break;
    case lu48RGB: SetPixels48RGB(x, y, TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)}); break;
    case luCIELab: SetPixelsCIELab(x, y, RGBToLab(c)); break;
    case lu32RGB: SetPixels32RGB(x, y, LuRGBA(c.r, c.g, c.b, 255)); break;
    default: LuUnsupportedPixelFormat(); break;
  }
}

// ============================================================================================
// Alpha

TLuBitmap* TLuBitmap::AlphaChannel()
{
  // Returns the separate channel and creates an opaque one on demand, so a mere call can change
  // the bitmap. ExistingAlphaChannel looks without creating.
  if (fChannelRole == luRoleAlpha || fIsAlphaChannel) throw ELuException("Alpha channel does not support AlphaChannel");
  if (fChannelRole != luRoleImage) throw ELuException("Selected channel does not support AlphaChannel");
  // Must come before the test below: leaving native mode may itself build the channel from the
  // fourth bytes of the pixels.
  SetAlphaMode(luAlphaSeparate);
  if (!fAlpha) {
    fAlpha = CreateAlphaChannel(fWidth, fHeight, fLocation);
    // The flag can be set without moving rows because the new channel has the same value
    // throughout.
    fAlpha->fOrientation = fOrientation;
  }
  return fAlpha.get();
}

TLuBitmap* TLuBitmap::ExistingAlphaChannel() const { return fChannelRole != luRoleImage ? nullptr : fAlpha.get(); }

bool TLuBitmap::HasAlphaChannel(bool discardIfOpaque) const
{
  const TLuAlphaMode mode = AlphaMode();
  if (fChannelRole != luRoleImage || mode == luAlphaNone) return false;
  if (mode == luAlphaNative) return true;
  // Despite being const, this may delete the channel when it turns out to be opaque, so a pointer
  // taken earlier can become invalid. The scan in CheckFull runs just when fFull is not already
  // set.
  if (discardIfOpaque && fAlpha && (fAlpha->fFull || fAlpha->CheckFull())) fAlpha.reset();
  return fAlpha != nullptr;
}

void TLuBitmap::SetAlphaMode(int mode)
{
  if (fIsAlphaChannel) return;
  const TLuAlphaMode old = AlphaMode();
  fAlphaMode = old;  // drop a native mode that no longer applies
  if (mode == old) return;
  if (mode == luAlphaSeparate) {
    fAlphaMode = luAlphaSeparate;
    // Copies the fourth byte of each pixel into the channel. A channel of matching size is reused,
    // and fFull is worked out in the same pass, which saves a later scan.
    if (fPixelFormat == lu32RGB && old == 1 && !IsEmpty()) {
      if (!fAlpha || fAlpha->fWidth != fWidth || fAlpha->fHeight != fHeight) {
        fAlpha = CreateAlphaChannel(fWidth, fHeight, fLocation);
        fAlpha->fOrientation = fOrientation;
      }
      bool full = true;
      for (int y = 0; y < fHeight; ++y) {
        const uint8_t* s = Scanline(y);
        uint8_t* d = fAlpha->Scanline(y);
        for (int x = 0; x < fWidth; ++x) {
          d[x] = s[4 * x + 3];
          full &= d[x] == 255;
        }
      }
      fAlpha->fFull = full;
    }
  } else if (mode == luAlphaNative) {
    if (!IsEmpty()) {
      SetPixelFormat(lu32RGB);
      if (fAlpha && !(fAlpha->fFull || fAlpha->CheckFull())) {
        const TLuBitmap* a = fAlpha.get();
        std::unique_ptr<TLuBitmap> resized;
        // The loop below uses the same x and y in both rasters, so a channel of another size is
        // scaled to the image first.
        if (a->fWidth != fWidth || a->fHeight != fHeight) {
          resized = std::make_unique<TLuBitmap>();
          LuResampleBitmap(*a, *resized, fWidth, fHeight, rfFastLinear);
          a = resized.get();
        }
        for (int y = 0; y < fHeight; ++y) {
          uint8_t* d = Scanline(y);
          const uint8_t* s = a->Scanline(y);
          for (int x = 0; x < fWidth; ++x) d[4 * x + 3] = s[x];
        }
      }
    }
    fAlphaMode = luAlphaNative;
  } else if (mode == luAlphaNone) {
    fAlpha.reset();
    fAlphaMode = luAlphaNone;
  }
}

// Not const, since in separate mode without a channel it creates one. The range test applies to
// the separate channel alone; for native alpha and for an alpha bitmap itself the coordinates must
// be valid.
uint8_t TLuBitmap::GetAlpha(int x, int y)
{
  if (fIsAlphaChannel) return Pixels8(x, y);
  const TLuAlphaMode mode = AlphaMode();
  if (mode == luAlphaNone) return 255;
  if (mode == luAlphaNative) return Scanline(y)[4 * int64_t(x) + 3];
  TLuBitmap* a = (fAlpha && fChannelRole == luRoleImage) ? fAlpha.get() : AlphaChannel();
  // An adopted channel of another size or depth reads as opaque where it does not cover.
  if (a->fPixelFormat != lu8g || x < 0 || y < 0 || x >= a->fWidth || y >= a->fHeight) return 255;
  return a->Pixels8(x, y);
}

void TLuBitmap::SetAlpha(int x, int y, uint8_t value)
{
  if (fIsAlphaChannel) {
    SetPixels8(x, y, value);
  } else if (AlphaMode() == luAlphaNone) {
    // With alpha switched off the value is dropped, and neither the flag nor the listeners are
    // touched.
    return;
  } else if (AlphaMode() == luAlphaNative) {
    Scanline(y)[4 * int64_t(x) + 3] = value;
  } else {
    TLuBitmap* a = AlphaChannel();
    if (a->fPixelFormat != lu8g || x < 0 || y < 0 || x >= a->fWidth || y >= a->fHeight) return;
    a->SetPixels8(x, y, value);
  }
  if (value != 255) fFull = false;
  NotifyChanged();
}

void TLuBitmap::CompositeOver(TColor background)
{
  const TRGB bg = LuColorToRGB(background);
  const bool native = AlphaMode() == luAlphaNative;
  const TLuBitmap* alpha = fAlpha.get();
  std::unique_ptr<TLuBitmap> resized;
  if (!native && alpha && (alpha->fWidth != fWidth || alpha->fHeight != fHeight)) {
    resized = std::make_unique<TLuBitmap>();
    LuResampleBitmap(*alpha, *resized, fWidth, fHeight, rfFastLinear);
    alpha = resized.get();
  }
  // Without alpha there is nothing to blend, and the formats not listed below are left unchanged.
  // The channel itself is not removed here; RemoveAlphaChannel does that after blending.
  if (!native && !alpha) return;
  const TLuPixelFormat f = fPixelFormat;
  if (f != lu24RGB && f != lu32RGB && f != lu8g && f != lu1g) return;
  const int bgGray = LuGrayOf(bg.r, bg.g, bg.b);
  auto band = [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      uint8_t* p = Scanline(y);
      const uint8_t* a = native ? nullptr : alpha->Scanline(y);
      for (int x = 0; x < fWidth; ++x) {
        const int av = native ? p[4 * x + 3] : a[x];
        // Scales 0..255 to the fixed-point weight: alpha 255 gives exactly LuWeightOne and alpha 0
        // gives 0, which leaves the background alone.
        const int w = av * LuWeightOne / 255;
        if (f == lu24RGB || f == lu32RGB) {
          uint8_t* px = p + x * (f == lu24RGB ? 3 : 4);
          px[0] = BlendByte(bg.b, px[0], w);
          px[1] = BlendByte(bg.g, px[1], w);
          px[2] = BlendByte(bg.r, px[2], w);
          // The colour now contains the background, so the pixel is marked opaque; otherwise a
          // second pass would blend it again.
          if (native) px[3] = 255;
        } else if (f == lu8g) {
          p[x] = BlendByte(bgGray, p[x], w);
        } else if (av < kBitOpaqueAlpha) {
          const uint8_t bit = uint8_t(0x80 >> (x & 7));
          if (bgGray >= kLightGray)
            p[x >> 3] |= bit;
          else
            p[x >> 3] &= uint8_t(~bit);
        }
      }
    }
  };
  const bool stable = HasStableRows() && (!alpha || alpha->HasStableRows());
  LuParallelRows(fHeight, int64_t(fWidth) * fHeight, stable && f != lu1g, band);
  fFull = false;
}

void TLuBitmap::RemoveAlphaChannel(bool merge, TColor background)
{
  if (fChannelRole != luRoleImage || !HasAlphaChannel(false)) return;
  // Native alpha is blended even when merge is false.
  if (merge || AlphaMode() == luAlphaNative) CompositeOver(background);
  fAlpha.reset();
  fAlphaMode = luAlphaSeparate;
  NotifyChanged();
}

// Takes ownership and marks the bitmap as an alpha channel, without checking its size or depth;
// SyncAlphaChannel brings both into line. Null removes the channel.
void TLuBitmap::ReplaceAlphaChannel(std::unique_ptr<TLuBitmap> bitmap)
{
  fAlpha = std::move(bitmap);
  if (fAlpha) {
    fAlpha->fIsAlphaChannel = true;
    fAlpha->fChannelRole = luRoleAlpha;
  }
  NotifyChanged();
}

// The caller becomes the owner, and this bitmap has no separate channel afterwards. With create
// set, a missing channel is first made opaque, which throws for a bitmap that cannot have one.
std::unique_ptr<TLuBitmap> TLuBitmap::DetachAlphaChannel(bool create)
{
  if (create && !fAlpha) AlphaChannel();
  return std::move(fAlpha);
}

void TLuBitmap::SyncAlphaChannel(bool smooth, bool whitenTransparent)
{
  if (fAlpha) {
    if (fAlpha->fWidth != fWidth || fAlpha->fHeight != fHeight) {
      auto resized = CreateAlphaChannel(0, 0, fLocation);
      LuResampleBitmap(*fAlpha, *resized, fWidth, fHeight, smooth ? rfFastLinear : rfNearest);
      resized->fIsAlphaChannel = true;
      resized->fChannelRole = luRoleAlpha;
      fAlpha = std::move(resized);
    }
    // The pixel loop below reads the channel as bytes at image coordinates, so size and format
    // have to be right by then.
    if (fAlpha->fPixelFormat != lu8g) fAlpha->SetPixelFormat(lu8g);
    fAlpha->CheckFull();
    if (whitenTransparent) {
      for (int y = 0; y < fHeight; ++y)
        for (int x = 0; x < fWidth; ++x)
          if (fAlpha->Pixels8(x, y) == 0 && fPixelFormat != lu8p) SetPixelRGB(x, y, 0xFFFFFF);
    }
  } else if (!whitenTransparent && !fIsAlphaChannel && fChannelRole == luRoleImage) {
    AlphaChannel();
  }
}

bool TLuBitmap::CheckFull()
{
  fFull = true;
  // Bytes that hold pixels, without the row padding, whose value must not count. Five 24-bit
  // pixels use 15 of 16 bytes: three 4-byte words, then 3 single bytes. A bitmap without rows
  // counts as full.
  const int64_t used = (int64_t(fWidth) * fBitCount + 7) / 8;
  for (int y = 0; y < fHeight && fFull; ++y) {
    const uint8_t* p = Scanline(y);
    int64_t i = 0;
    for (; i + 4 <= used; i += 4) {
      uint32_t w;
      // Copied with memcpy because the position in the row need not be aligned for a 32-bit read.
      std::memcpy(&w, p + i, 4);
      if (w != 0xFFFFFFFFu) {
        fFull = false;
        break;
      }
    }
    for (; fFull && i < used; ++i)
      if (p[i] != 255) fFull = false;
  }
  return fFull;
}

// ============================================================================================
// Filling

void TLuBitmap::FillRow(uint8_t* row, int width, int alpha, double value, bool& full) const
{
  // NaN and infinity become 0 for the integer formats, while lu32f stores the value as given. The
  // 1-bit and 8-bit formats are not handled here; Fill and FillRect write those rows themselves.
  const int64_t v = std::isfinite(value) ? LuTrunc(value) : 0;
  const TRGB c = LuColorToRGB(static_cast<uint32_t>(v));
  switch (fPixelFormat) {
    case lu16g: {
      auto* p = reinterpret_cast<uint16_t*>(row);
      std::fill(p, p + width, uint16_t(v));
      // The value must be 65535 itself: 131071 also stores 65535 in its low 16 bits but does not
      // count as full.
      full = uint16_t(v) == 65535 && (v & 0xFFFF) == v;
      break;
    }
    case lu24RGB: {
      auto* p = reinterpret_cast<TRGB*>(row);
      std::fill(p, p + width, c);
      full = v == 0xFFFFFF;  // the colour value itself is white
      break;
    }
    case lu32f: {
      auto* p = reinterpret_cast<float*>(row);
      std::fill(p, p + width, static_cast<float>(value));
      full = value == 1.0;
      break;
    }
    case luCMYK: {
      const TCMYK k = RGBToCMYK(c);
      auto* p = reinterpret_cast<TCMYK*>(row);
      std::fill(p, p + width, k);
      full = k == TCMYK{255, 255, 255, 255};
      break;
    }
    case lu48RGB: {
      const TRGB48 w{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)};
      auto* p = reinterpret_cast<TRGB48*>(row);
      std::fill(p, p + width, w);
      full = c == LuRGB(255, 255, 255);
      break;
    }
    case luCIELab: {
      const TCIELab lab = RGBToLab(c);
      auto* p = reinterpret_cast<TCIELab*>(row);
      std::fill(p, p + width, lab);
      full = lab == RGBToLab(LuRGB(255, 255, 255));
      break;
    }
    case lu32RGB: {
      const TRGBA px{c.b, c.g, c.r, uint8_t(std::clamp(alpha, 0, 255))};
      auto* p = reinterpret_cast<TRGBA*>(row);
      std::fill(p, p + width, px);
      full = c == LuRGB(255, 255, 255);
      break;
    }
    default: break;
  }
}

void TLuBitmap::Fill(int alpha, double value)
{
  const uint8_t access = fAccess;
  // Whole rows are overwritten, so a file bitmap need not read them first. The previous access is
  // put back at the end.
  fAccess = luaWrite;
  if (!IsEmpty()) {
    const int64_t v = std::isfinite(value) ? LuTrunc(value) : 0;
    switch (fPixelFormat) {
      case lu1g:
        for (int y = 0; y < fHeight; ++y) std::memset(Scanline(y), v != 0 ? 0xFF : 0, fRowLen);
        fFull = v != 0;
        break;
      case lu8p:
      case lu8g:
        for (int y = 0; y < fHeight; ++y) std::memset(Scanline(y), uint8_t(v), fRowLen);
        fFull = v == 255;
        break;
      default: {
        // One template row, copied into every row.
        std::vector<uint8_t> row(static_cast<size_t>(fRowLen));
        bool full = false;
        FillRow(row.data(), fWidth, alpha, value, full);
        for (int y = 0; y < fHeight; ++y) std::memcpy(Scanline(y), row.data(), fRowLen);
        fFull = full;
        break;
      }
    }
  }
  // A negative alpha leaves the channel alone. A value of 255 is written just where a channel
  // exists, since a missing one already means opaque; smaller values create the channel.
  if (alpha >= 0 && !fIsAlphaChannel && fChannelRole == luRoleImage && (alpha < 255 || fAlpha)) {
    if (fPixelFormat == lu32RGB && AlphaMode() == luAlphaNative) {
      // Native alpha already holds the value in the fourth bytes.
    } else {
      AlphaChannel()->Fill(-1, std::min(alpha, 255));
    }
  }
  fAccess = access;
  NotifyChanged();
}

void TLuBitmap::FillRect(int x1, int y1, int x2, int y2, double value)
{
  // Both corners are inclusive and are cut to the bitmap, so a rectangle wholly outside ends in
  // the return below.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, fWidth - 1);
  y2 = std::min(y2, fHeight - 1);
  if (IsEmpty() || x2 < x1 || y2 < y1) return;
  const int64_t v = std::isfinite(value) ? LuTrunc(value) : 0;
  const int w = x2 - x1 + 1;
  switch (fPixelFormat) {
    case lu1g:
      for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) SetPixels1g(x, y, v != 0);
      break;
    case lu8p:
    case lu8g:
      for (int y = y1; y <= y2; ++y) std::memset(Scanline(y) + x1, uint8_t(v), w);
      if (uint8_t(v) != 255) fFull = false;
      // Painting 255 may make a channel fully opaque, which can be learned only by scanning; other
      // bitmaps just have the flag lowered.
      if (fIsAlphaChannel) CheckFull();
      break;
    default: {
      // Alignment 8 gives the row without padding: three 24-bit pixels take 9 bytes. A padded
      // length is not needed because the run lands in the middle of a row.
      std::vector<uint8_t> row(static_cast<size_t>(LuRowLength(w, fBitCount, 8)));
      bool full = false;
      FillRow(row.data(), w, 255, value, full);
      const int bpp = fBitCount / 8;
      for (int y = y1; y <= y2; ++y) std::memcpy(Scanline(y) + int64_t(x1) * bpp, row.data(), int64_t(w) * bpp);
      if (!full) fFull = false;
      break;
    }
  }
  NotifyChanged();
}

// ============================================================================================
// Size

void TLuBitmap::SetWidth(int value)
{
  if (value != fWidth) SetSize(value, fHeight);
}

void TLuBitmap::SetHeight(int value)
{
  if (value != fHeight) SetSize(fWidth, value);
}

void TLuBitmap::SetSize(int width, int height)
{
  // With a format and both sides positive the raster is made at the new size, keeping the
  // content there is; an emptied bitmap that kept its format gets a raster too, so that a
  // recorded size never lacks one. A side that is not positive leaves the bitmap empty, and a
  // bitmap without a format only records the value.
  if (fPixelFormat != luNull && width > 0 && height > 0) {
    ResizeKeepingContent(width, height, true);
  } else if (fPixelFormat != luNull && !IsEmpty()) {
    Allocate(width, height, fPixelFormat);
  } else {
    fWidth = std::max(width, 0);
    fHeight = std::max(height, 0);
  }
  NotifyChanged();
}

void TLuBitmap::ResizeKeepingContent(int newWidth, int newHeight, bool resizeAlpha, int srcX, int srcY, int dstX,
                                     int dstY)
{
  // Done while the channel still belongs to this bitmap, because MoveContentTo carries it off to
  // tmp; it comes back at the end. Passing false stops the recursion at the channel.
  if (resizeAlpha && fAlpha) fAlpha->ResizeKeepingContent(newWidth, newHeight, false, srcX, srcY, dstX, dstY);
  TLuBitmap tmp;
  MoveContentTo(tmp);
  Allocate(newWidth, newHeight, tmp.fPixelFormat);
  if (!IsEmpty() && !tmp.IsEmpty()) {
    if (srcX == 0 && srcY == 0 && dstX == 0 && dstY == 0) {
      CopyPixelsFrom(tmp);
    } else if (srcX >= 0 && srcY >= 0 && dstX >= 0 && dstY >= 0) {
      const int bytesPerPixel = fBitCount / 8;
      // The run ends where either raster does: a new width of 10 with dstX 4, and an old width of
      // 8 with srcX 0, copy min(6, 8) = 6 pixels.
      const int64_t n = int64_t(std::min(newWidth - dstX, tmp.fWidth - srcX)) * bytesPerPixel;
      const int rows = std::min(newHeight - dstY, tmp.fHeight - srcY);
      if (n > 0)
        for (int i = 0; i < rows; ++i)
          std::memcpy(Scanline(dstY + i) + int64_t(dstX) * bytesPerPixel,
                      tmp.Scanline(srcY + i) + int64_t(srcX) * bytesPerPixel, n);
    }
  }
  // An emptied bitmap has no palette left: the one the allocation made stays.
  if (!tmp.fPalette.empty()) fPalette = std::move(tmp.fPalette);
  fPaletteUsed = tmp.fPaletteUsed;
  fProfile = std::move(tmp.fProfile);
  fAlphaMode = tmp.fAlphaMode;
  fAlpha = std::move(tmp.fAlpha);
  // Added area may hold something other than full values, so the flag is lowered without a scan.
  fFull = false;
}

void TLuBitmap::Resize(int newWidth, int newHeight, TColor fillColor, int fillAlpha, int horzAlign, int vertAlign)
{
  if (newWidth < 0 || newHeight < 0) throw ELuException("Invalid Size");
  if (newWidth == fWidth && newHeight == fHeight) return;
  const int alphaFill = fillColor == clNone ? 0 : std::clamp(fillAlpha, 0, 255);
  const bool grows = newWidth > fWidth || newHeight > fHeight;
  bool alphaCreated = false;
  // Read before AlphaChannel() can create a channel below; a missing channel counts as opaque.
  const bool alphaWasFull = !fAlpha || fAlpha->fFull;
  // When the bitmap grows with a translucent fill, the old pixels must stay opaque while the new
  // area does not, and that needs a channel. In native mode the pixels already have room for it.
  if (grows && alphaFill <= 254 && !fIsAlphaChannel && fChannelRole == luRoleImage && !fAlpha &&
      AlphaMode() != luAlphaNative) {
    AlphaChannel();
    alphaCreated = true;
  }
  if (IsEmpty() || newWidth == 0 || newHeight == 0) {
    if (fPixelFormat != luNull) Allocate(newWidth, newHeight, fPixelFormat, fillColor == clNone ? clWhite : fillColor);
    return;
  }
  auto offset = [](int oldSize, int newSize, int align) {
    // Align 1 centres, 2 places at the far end, and other values at the start. Growing from 10 to
    // 15 centred gives 2; shrinking from 15 to 10 gives -2, which the lines below turn into a
    // source offset of 2 and a destination offset of 0.
    return align == 1 ? (newSize - oldSize) / 2 : align == 2 ? newSize - oldSize : 0;
  };
  const int ox = offset(fWidth, newWidth, horzAlign), oy = offset(fHeight, newHeight, vertAlign);
  const int srcX = std::max(0, -ox), srcY = std::max(0, -oy);
  const int dstX = std::max(0, ox), dstY = std::max(0, oy);

  auto placed = [&](const TLuBitmap& from, double fill) {
    auto out = std::make_unique<TLuBitmap>();
    // Alignment and orientation are taken from the source because AssignImage can take over the
    // block just when both match.
    out->fAlignment = from.fAlignment;
    out->fOrientation = from.fOrientation;
    out->Allocate(newWidth, newHeight, from.fPixelFormat, fill);
    from.CopyPaletteTo(out.get());
    from.CopyRectTo(out.get(), srcX, srcY, dstX, dstY, from.fWidth - srcX, from.fHeight - srcY, false);
    return out;
  };
  const double colorFill = fillColor == clNone ? static_cast<double>(clWhite) : static_cast<double>(fillColor);
  auto image = placed(*this, colorFill);
  std::unique_ptr<TLuBitmap> alpha;
  if (fAlpha) {
    alpha = placed(*fAlpha, alphaFill);
    alpha->fIsAlphaChannel = true;
    alpha->fChannelRole = luRoleAlpha;
    // The result is opaque only if the channel was so before and the added area, if there is one,
    // was filled with 255.
    alpha->fFull = alphaWasFull && !alphaCreated && (!grows || alphaFill == 255);
  }
  const TLuAlphaMode mode = fAlphaMode;
  const auto palette = fPalette;
  const int used = fPaletteUsed;
  AssignImage(image.get(), true);
  // AssignImage switches the mode to a separate channel, so the former mode is put back here.
  fAlphaMode = mode;
  fPalette = palette;
  fPaletteUsed = used;
  fAlpha = std::move(alpha);
  NotifyChanged();
}

void TLuBitmap::Resample(int newWidth, int newHeight, TResampleFilter filter)
{
  if (newWidth < 1 || newHeight < 1) throw ELuException("Invalid Size");
  if (IsEmpty()) return;
  TLuBitmap out;
  // The same orientation lets AssignImage take the block from out instead of copying it.
  out.fOrientation = fOrientation;
  LuResampleBitmap(*this, out, newWidth, newHeight, filter);
  const auto palette = fPalette;
  const int used = fPaletteUsed;
  // Image and channel are resampled separately, and the channel may start from a size different
  // from the image's. CheckFull then scans the scaled channel to set its flag.
  auto alpha = std::move(fAlpha);
  AssignImage(&out, true);
  fPalette = palette;
  fPaletteUsed = used;
  if (alpha) {
    auto a = CreateAlphaChannel(0, 0, fLocation);
    LuResampleBitmap(*alpha, *a, newWidth, newHeight, filter);
    a->fIsAlphaChannel = true;
    a->fChannelRole = luRoleAlpha;
    a->CheckFull();
    fAlpha = std::move(a);
  }
  NotifyChanged();
}

// ============================================================================================
// Format

void TLuBitmap::SetPixelFormat(TLuPixelFormat format)
{
  if (format == fPixelFormat) return;
  // Formats other than lu32RGB have no room for native alpha, so it is turned into a channel while
  // the old pixels are still here, that is, before MoveContentTo.
  if (format != lu32RGB) SetAlphaMode(luAlphaSeparate);
  TLuBitmap source;
  const int width = fWidth, height = fHeight;
  MoveContentTo(source);
  if (width > 0 && height > 0) {
    Allocate(width, height, format);
    if (source.fPixelFormat != luNull && !IsEmpty()) LuConvertPixels(source, *this);
  } else {
    // Without a size there is nothing to convert, so the format is just recorded for a later
    // Allocate or SetSize.
    fPixelFormat = format;
  }
  // Allocate starts from a freed image; the profile describes the same colours afterwards.
  fProfile = source.fProfile;
  if (source.fAlpha) {
    fAlpha = CreateAlphaChannel(0, 0, fLocation);
    fAlpha->Assign(source.fAlpha.get(), false);
    fAlpha->fIsAlphaChannel = true;
    fAlpha->fChannelRole = luRoleAlpha;
  }
  // "No alpha" survives the conversion; native alpha was turned into a channel above.
  if (source.AlphaMode() == luAlphaNone) fAlphaMode = luAlphaNone;
  NotifyChanged();
}

bool TLuBitmap::EnsurePixelFormat(TLuPixelFormats allowed, bool convert)
{
  // An empty set places no restriction, here as in CheckPixelFormat.
  if (allowed.Empty()) return true;
  if (allowed.Contains(fPixelFormat)) return true;
  if (!convert) return false;
  // Indexed by the current format; the first allowed entry wins. A lu1g bitmap with lu24RGB and
  // lu32f allowed becomes lu32f, because that comes earlier in its list.
  static const std::vector<TLuPixelFormat> preference[LuPixelFormatCount] = {
      {},
      {lu8g, lu16g, lu32f, lu24RGB},
      {lu24RGB, luCMYK, lu48RGB, luCIELab},
      {lu16g, lu32f, lu24RGB, luCMYK, lu48RGB},
      {lu32f, lu8g, lu48RGB, lu24RGB, luCMYK},
      {luCMYK, luCIELab, lu48RGB, lu8p, lu16g, lu8g},
      {lu16g, lu8g, lu24RGB, lu48RGB, luCIELab},
      {lu24RGB, lu48RGB, luCIELab, lu8g},
      {lu24RGB, luCMYK, luCIELab, lu16g},
      {lu24RGB, luCMYK, lu48RGB, lu8g},
      {lu24RGB, luCMYK, lu48RGB, lu8g},
  };
  TLuPixelFormat target = luNull;
  if (fPixelFormat < LuPixelFormatCount)
    for (auto f : preference[fPixelFormat])
      if (allowed.Contains(f)) {
        target = f;
        break;
      }
  // No listed format is allowed, so the highest-numbered one in the set is taken: lu24RGB with
  // just lu32RGB allowed becomes lu32RGB.
  if (target == luNull)
    for (int f = LuPixelFormatCount - 1; f >= 0; --f)
      if (allowed.Contains(f)) {
        target = static_cast<TLuPixelFormat>(f);
        break;
      }
  SetPixelFormat(target);
  return true;
}

bool TLuBitmap::CheckPixelFormat(TLuPixelFormats allowed, int code, bool force) const
{
  if (allowed.Empty() || allowed.Contains(fPixelFormat)) return true;
  // An unsuitable format is reported only for a bitmap with a size; an empty one simply gets
  // false. Unlike EnsurePixelFormat this does not convert.
  if (fWidth >= 1 && fHeight >= 1) LuUnsupportedPixelFormat(code, force);
  return false;
}

// ============================================================================================
// Display settings and notification

void TLuBitmap::SetChannelOffset(int channel, int value)
{
  if (channel < 0 || channel > 2) return;
  fChannelOffset[channel] = value;
  fAnyOffset = fChannelOffset[0] || fChannelOffset[1] || fChannelOffset[2];
}

TLuICC& TLuBitmap::DisplayProfile()
{
  // Created on first use, so the reference returned always has an object behind it.
  if (!fDisplayProfile) fDisplayProfile = std::make_unique<TLuICC>();
  return *fDisplayProfile;
}

void TLuBitmap::NotifyChanged()
{
  // Both flags are set before the handler runs, so the handler already sees the bitmap as changed.
  // It runs inside the call that made the change.
  fModified = true;
  fChangedSinceDisplay = true;
  if (OnChange) OnChange(this);
}

// ============================================================================================
// TLuDibbitmap

uint8_t* TLuDibbitmap::Scanline(int row) const
{
  if (row < 0 || row >= fHeight || fData.empty()) return nullptr;
  // Rows lie bottom-up: with height 3, row 0 starts at 2 * fRowLen.
  return const_cast<uint8_t*>(fData.data()) + int64_t(fHeight - 1 - row) * fRowLen;
}

TLuPixelFormat TLuDibbitmap::PixelFormat() const { return fBitCount == 1 ? lu1g : fBitCount == 24 ? lu24RGB : luNull; }

bool TLuDibbitmap::Allocate(int width, int height, TLuPixelFormat format, double fillValue, int)
{
  // A refused format or size returns with the present raster intact, whereas running out of memory
  // leaves the bitmap empty.
  if (format != lu1g && format != lu24RGB) return false;
  if (width <= 0 || height <= 0) return false;
  const int bits = format == lu1g ? 1 : 24;
  const int64_t rowLen = LuRowLength(width, bits, 32);
  if (rowLen > std::numeric_limits<int64_t>::max() / height) return false;
  try {
    fData.assign(static_cast<size_t>(rowLen * height), 0);
  } catch (const std::bad_alloc&) {
    fData.clear();
    fWidth = fHeight = fBitCount = 0;
    fRowLen = 0;
    return false;
  }
  // Set before the fill because Scanline uses the height and the row length.
  fWidth = width;
  fHeight = height;
  fBitCount = bits;
  fRowLen = rowLen;
  if (fillValue != -1 && std::isfinite(fillValue)) {
    const int64_t v = LuTrunc(fillValue);
    if (format == lu1g) {
      std::fill(fData.begin(), fData.end(), v != 0 ? 0xFF : 0);
    } else {
      const TRGB c = LuColorToRGB(static_cast<uint32_t>(v));
      for (int y = 0; y < height; ++y) {
        auto* p = reinterpret_cast<TRGB*>(Scanline(y));
        std::fill(p, p + width, c);
      }
    }
  }
  return true;
}

bool TLuDibbitmap::AllocateRGB(int width, int height, int64_t fillColor, int alpha)
{
  return Allocate(width, height, lu24RGB, static_cast<double>(fillColor), alpha);
}

void TLuDibbitmap::SetWidth(int) { throw ELuException("Cannot resize TLuDibBitmap"); }
void TLuDibbitmap::SetHeight(int) { throw ELuException("Cannot resize TLuDibBitmap"); }

void TLuDibbitmap::Assign(const TLuObject* source)
{
  if (!source) return;
  // Accepts its own class only; a TLuBitmap source throws as well. The vector assignment copies
  // the pixels.
  const auto* src = dynamic_cast<const TLuDibbitmap*>(source);
  if (!src) throw ELuException("Invalid Source");
  if (src == this) return;
  fWidth = src->fWidth;
  fHeight = src->fHeight;
  fBitCount = src->fBitCount;
  fRowLen = src->fRowLen;
  fData = src->fData;
}

// ============================================================================================
// TLuWorkBitmap

TLuWorkBitmap::~TLuWorkBitmap() { Release(); }

void TLuWorkBitmap::Release()
{
  std::free(fBlock);
  fBlock = fBase = nullptr;
  for (uint8_t* p : fSegments) std::free(p);
  fSegments.clear();
  fRowsPerSegment = 0;
}

void TLuWorkBitmap::Reallocate(int width, int height, int bitsPerPixel)
{
  // An unchanged geometry keeps the raster and its old contents, so callers must not count on
  // zeros after a second call. Otherwise the old raster is released first and the new one starts
  // as zeros; nothing is carried over.
  if ((fBlock || !fSegments.empty()) && width == fWidth && height == fHeight && bitsPerPixel == fBits) return;
  Release();
  fWidth = fHeight = 0;
  fRowLen = 0;
  fBits = bitsPerPixel;
  // A size below 1 is accepted and leaves the bitmap empty, while a lack of memory throws.
  if (width < 1 || height < 1 || bitsPerPixel < 1) return;
  const int64_t rowLen = LuRowLength(width, bitsPerPixel, 32);
  if (rowLen > std::numeric_limits<int64_t>::max() / height) throw std::bad_alloc();
  // One block from the tagged allocator first, then segments; neither means out of memory.
  if (!LuStorageFaults().FailSingleBlock) fBlock = AllocBlock(rowLen * height, 2);
  if (fBlock) {
    fBase = AlignBase(fBlock);
  } else if (!AllocSegments(rowLen, height, fSegments, fRowsPerSegment)) {
    throw std::bad_alloc();
  }
  // Set last, so that after an exception the size is still zero and Scanline returns null.
  fWidth = width;
  fHeight = height;
  fRowLen = rowLen;
}

uint8_t* TLuWorkBitmap::Scanline(int row) const
{
  if (row < 0 || row >= fHeight) return nullptr;
  if (fBase) return fBase + int64_t(fHeight - 1 - row) * fRowLen;
  if (fSegments.empty()) return nullptr;
  // Segments are filled from the top row down, while the single block runs bottom-up. Code must go
  // through Scanline and not step from one row to the next by address. With 3 rows per segment,
  // row 4 is row 1 of segment 1.
  return fSegments[row / fRowsPerSegment] + int64_t(row % fRowsPerSegment) * fRowLen;
}

uint8_t* TLuWorkBitmap::ByteAddress(int row, int64_t byteIndex) const
{
  uint8_t* line = Scanline(row);
  return line ? line + byteIndex : nullptr;
}

// The index counts floats, so index 2 is 8 bytes into the row. As in ByteAddress, the row is
// checked and the index is not.
float* TLuWorkBitmap::FloatAddress(int row, int64_t index) const
{
  uint8_t* line = Scanline(row);
  return line ? reinterpret_cast<float*>(line) + index : nullptr;
}

}  // namespace lumora
