// TLuBitmap: the image container of the library. A raster in one of eleven pixel formats,
// rows reached through Scanline, an optional separate 8-bit alpha channel, a palette and the
// display adjustments used when the image is drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/LuCommon.h"
#include "image/LuPixelTypes.h"

namespace lumora {

class TLuMask;
class TLuBitmap;
class TLuFileBuffer;

enum TLuLocation : uint8_t { luMemory = 0, luFile = 1, luTBitmap = 2 };

// Access set: read 1, write 2.
enum : uint8_t { luaRead = 1, luaWrite = 2 };

enum TResampleFilter : uint8_t { rfNone = 0, rfNearest, rfFastLinear };

// Where a bitmap's alpha comes from.
enum TLuAlphaMode : uint8_t {
  luAlphaSeparate = 0,  // the separate alpha channel (the default)
  luAlphaNative = 1,    // the fourth byte of each lu32RGB pixel, while the format is lu32RGB
  luAlphaNone = 2,      // no alpha: everything reads as opaque
};

// What a bitmap stands for: an image of its own, or the alpha channel of another bitmap.
enum TLuChannelRole : uint8_t { luRoleImage = 0, luRoleAlpha = 4 };

using TLuArrayOfTRGB = std::vector<TRGB>;

// An ICC colour profile as raw bytes.
struct TLuICC {
  std::vector<uint8_t> Data;
  bool Applied = false;
  bool IsValid() const { return Data.size() >= 128; }
  void Clear()
  {
    Data.clear();
    Applied = false;
  }
};

// File parameters a load attaches to a bitmap. The input subsystem derives its parameter
// record from this so that the image model can copy it without knowing it.
class TLuBitmapParams : public TLuObject {
public:
  virtual std::unique_ptr<TLuBitmapParams> Clone() const = 0;
};

// What a bitmap needs from the view that shows it.
class TLuBitmapOwner {
public:
  virtual ~TLuBitmapOwner() = default;
  virtual void BitmapRepaintRequest(TLuBitmap* bitmap) = 0;
  virtual void BitmapDestroying(TLuBitmap* bitmap) = 0;
};

// Reports the unsupported-pixel-format diagnostic: builds "Pixel format not supported for
// operation" (+ " (Code)" when Code > 0) and raises by the global diagnostic setting, or
// always when Force is set.
void LuUnsupportedPixelFormat(int code = 0, bool force = false);

// The interface of every bitmap kind.
class TLuBaseBitmap : public TLuObject {
public:
  uint8_t Access() const { return fAccess; }
  void SetAccess(uint8_t access) { fAccess = access; }

  virtual uint8_t* Scanline(int row) const = 0;
  virtual int BitCount() const = 0;
  virtual int Height() const = 0;
  virtual int Width() const = 0;
  virtual void SetWidth(int value) = 0;
  virtual void SetHeight(int value) = 0;
  virtual TLuPixelFormat PixelFormat() const = 0;
  virtual int64_t RowLen() const = 0;
  virtual TRGB* Palette() = 0;
  virtual TRGB GetPaletteColor(int index) const = 0;
  virtual void SetPaletteColor(int index, TRGB color) = 0;
  virtual int PaletteLength() const = 0;
  virtual int GetPaletteUsed() const = 0;
  virtual void SetPaletteUsed(int value) = 0;
  virtual bool Allocate(int width, int height, TLuPixelFormat format, double fillValue = -1, int alpha = 255) = 0;
  virtual bool AllocateRGB(int width, int height, int64_t fillColor = -1, int alpha = 255) = 0;
  virtual void Assign(const TLuObject* source) = 0;
  virtual void AssignImage(const TLuObject* source) = 0;
  virtual void CopyPaletteTo(TLuBaseBitmap* dest) const = 0;
  virtual TLuBitmap* AlphaChannel() = 0;
  virtual TLuBitmap* ExistingAlphaChannel() const = 0;

protected:
  uint8_t fAccess = luaRead | luaWrite;
};

// Sets a bitmap's access for its lifetime and restores the previous one afterwards: file storage
// then neither writes back rows that are only read nor reads rows that are only written.
class TLuAccessScope {
public:
  TLuAccessScope(TLuBaseBitmap& bitmap, uint8_t access) : fBitmap(bitmap), fSaved(bitmap.Access())
  {
    bitmap.SetAccess(access);
  }
  ~TLuAccessScope() { fBitmap.SetAccess(fSaved); }
  TLuAccessScope(const TLuAccessScope&) = delete;
  TLuAccessScope& operator=(const TLuAccessScope&) = delete;

private:
  TLuBaseBitmap& fBitmap;
  uint8_t fSaved;
};

// Test hook: makes single-block and segment allocations fail so that the storage fallbacks
// (segments, then a temporary file) can be exercised on small images.
struct TLuStorageFaults {
  bool FailSingleBlock = false;
  bool FailSegments = false;
};
TLuStorageFaults& LuStorageFaults();

// Row length for a width, bit count and alignment (bits; <= 0 or not a multiple of 8 means 32).
int64_t LuRowLength(int64_t width, int bitCount, int alignmentBits = 32);

class TLuBitmap : public TLuBaseBitmap {
public:
  TLuBitmap();
  TLuBitmap(int width, int height, TLuPixelFormat format, double fillValue = -1, int alpha = 255);
  explicit TLuBitmap(const TLuBitmap& source);
  // Copy of the inclusive rectangle (left, top, right, bottom) of Source, same format.
  TLuBitmap(const TLuBitmap& source, int left, int top, int right, int bottom);
  TLuBitmap& operator=(const TLuBitmap&) = delete;
  ~TLuBitmap() override;

  // A bitmap that is itself an alpha channel: lu8g filled with 255, role luRoleAlpha.
  static std::unique_ptr<TLuBitmap> CreateAlphaChannel(int width, int height, TLuLocation location);

  // ---- geometry and format
  uint8_t* Scanline(int row) const override;
  int BitCount() const override { return fBitCount; }
  int ChannelCount() const { return fChannelCount; }
  int Height() const override { return fHeight; }
  int Width() const override { return fWidth; }
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  TLuPixelFormat PixelFormat() const override { return fPixelFormat; }
  int64_t RowLen() const override { return fRowLen; }
  int64_t ImageSize() const { return fRowLen * fHeight; }
  TLuLocation Location() const { return fLocation; }
  bool IsEmpty() const { return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0; }
  void SetPixelFormat(TLuPixelFormat format);
  bool EnsurePixelFormat(TLuPixelFormats allowed, bool convert);
  bool CheckPixelFormat(TLuPixelFormats allowed, int code = 0, bool force = false) const;
  void SetLocation(TLuLocation location);
  int RowAlignment() const { return fAlignment; }
  void SetRowAlignment(int bits);
  bool Orientation() const { return fOrientation; }
  void SetOrientation(bool flag);
  // Swaps the rows top to bottom, pixels only (the alpha channel and the flag stay as they are).
  void FlipVertical();
  // Memory rows keep their addresses; a file row lives in a buffer that the next Scanline reuses.
  bool HasStableRows() const { return fLocation != luFile; }
  bool IsSegmented() const { return !fSegments.empty(); }
  // The temporary file behind luFile storage, or nullptr.
  const TLuFileBuffer* FileBuffer() const { return fFile.get(); }
  bool IsVirtual() const { return false; }
  uint8_t* GetPixelAddress(int row, int col, int count = 1) const;
  uint8_t* AcquireScanline(int row);
  void ReleaseScanline(int row);
  int64_t FileStorageThreshold() const { return fThreshold; }
  int MemoryAllocator() const { return fAllocator; }
  void SetMemoryAllocator(int value) { fAllocator = value; }

  // ---- palette
  TRGB* Palette() override { return fPalette.empty() ? nullptr : fPalette.data(); }
  const TLuArrayOfTRGB& PaletteArray() const { return fPalette; }
  void SetPaletteArray(const TLuArrayOfTRGB& palette) { fPalette = palette; }
  TRGB GetPaletteColor(int index) const override;
  void SetPaletteColor(int index, TRGB color) override;
  int PaletteLength() const override { return static_cast<int>(fPalette.size()); }
  int GetPaletteUsed() const override { return fPaletteUsed; }
  void SetPaletteUsed(int value) override { fPaletteUsed = value; }
  void CopyPaletteTo(TLuBaseBitmap* dest) const override;

  // ---- allocation, copy and transfer
  bool Allocate(int width, int height, TLuPixelFormat format, double fillValue = -1, int alpha = 255) override;
  bool AllocateRGB(int width, int height, int64_t fillColor = -1, int alpha = 255) override;
  void FreeImage(bool includingAlpha = true);
  void Assign(const TLuObject* source) override { Assign(source, true); }
  void Assign(const TLuObject* source, bool copyParams);
  void AssignImage(const TLuObject* source) override { AssignImage(source, false); }
  void AssignImage(const TLuObject* source, bool allowTake);
  void TransferTo(TLuBitmap* dest);
  void SaveState();
  void RestoreState();
  void CopyRectTo(TLuBitmap* dest, int srcX, int srcY, int dstX, int dstY, int width, int height,
                  bool includeAlpha = false) const;

  // ---- alpha
  TLuBitmap* AlphaChannel() override;
  TLuBitmap* ExistingAlphaChannel() const override;
  // Discarding an all-opaque channel changes no visible state, so the query stays const.
  bool HasAlphaChannel(bool discardIfOpaque = false) const;
  // The alpha mode in effect: native alpha counts only while the format is lu32RGB.
  TLuAlphaMode AlphaMode() const
  {
    return fAlphaMode == luAlphaNative && fPixelFormat != lu32RGB ? luAlphaSeparate : fAlphaMode;
  }
  // Takes a TLuAlphaMode value; values outside the three change nothing but a stale native mode.
  void SetAlphaMode(int mode);
  void RemoveAlphaChannel(bool merge = false, TColor background = clWhite);
  void ReplaceAlphaChannel(std::unique_ptr<TLuBitmap> bitmap);
  std::unique_ptr<TLuBitmap> DetachAlphaChannel(bool create);
  void SyncAlphaChannel(bool smooth = false, bool whitenTransparent = false);
  bool IsAlphaChannel() const { return fIsAlphaChannel; }
  TLuChannelRole ChannelRole() const { return fChannelRole; }
  bool Full() const { return fFull; }
  void SetFull(bool full) { fFull = full; }
  bool CheckFull();

  // ---- pixels (no range or format checks)
  bool Pixels1g(int x, int y) const { return (Scanline(y)[x >> 3] >> (7 - (x & 7))) & 1; }
  void SetPixels1g(int x, int y, bool v);
  uint8_t Pixels8(int x, int y) const { return Scanline(y)[x]; }
  void SetPixels8(int x, int y, uint8_t v);
  uint16_t Pixels16g(int x, int y) const { return reinterpret_cast<const uint16_t*>(Scanline(y))[x]; }
  void SetPixels16g(int x, int y, uint16_t v);
  TRGB Pixels24RGB(int x, int y) const { return *Pixels24RGBAddr(x, y); }
  TRGB* Pixels24RGBAddr(int x, int y) const { return reinterpret_cast<TRGB*>(Scanline(y) + 3 * int64_t(x)); }
  void SetPixels24RGB(int x, int y, TRGB v);
  float Pixels32f(int x, int y) const { return reinterpret_cast<const float*>(Scanline(y))[x]; }
  void SetPixels32f(int x, int y, float v);
  TCMYK PixelsCMYK(int x, int y) const { return *PixelsCMYKAddr(x, y); }
  TCMYK* PixelsCMYKAddr(int x, int y) const { return reinterpret_cast<TCMYK*>(Scanline(y) + 4 * int64_t(x)); }
  void SetPixelsCMYK(int x, int y, TCMYK v);
  TRGBA Pixels32RGB(int x, int y) const { return *Pixels32RGBAddr(x, y); }
  TRGBA* Pixels32RGBAddr(int x, int y) const { return reinterpret_cast<TRGBA*>(Scanline(y) + 4 * int64_t(x)); }
  void SetPixels32RGB(int x, int y, TRGBA v);
  TRGB48 Pixels48RGB(int x, int y) const { return reinterpret_cast<const TRGB48*>(Scanline(y))[x]; }
  void SetPixels48RGB(int x, int y, TRGB48 v);
  TCIELab PixelsCIELab(int x, int y) const { return reinterpret_cast<const TCIELab*>(Scanline(y))[x]; }
  void SetPixelsCIELab(int x, int y, TCIELab v);

  TRGB GetPixelRGB(int x, int y) const;
  void SetPixelRGB(int x, int y, uint32_t packedRGB);
  uint8_t GetAlpha(int x, int y);
  void SetAlpha(int x, int y, uint8_t value);

  // ---- filling and size
  void Fill(int alpha, double value);
  void FillRect(int x1, int y1, int x2, int y2, double value);
  void ResizeKeepingContent(int newWidth, int newHeight, bool resizeAlpha = true, int srcX = 0, int srcY = 0,
                            int dstX = 0, int dstY = 0);
  void Resize(int newWidth, int newHeight, TColor fillColor, int fillAlpha, int horzAlign, int vertAlign);
  void Resample(int newWidth, int newHeight, TResampleFilter filter = rfFastLinear);

  // ---- display adjustments and conversion options
  int BWConversionMethod() const { return fBWMethod; }
  void SetBWConversionMethod(int method) { fBWMethod = method; }
  double GrayDisplayLow() const { return fGrayLow; }
  double GrayDisplayHigh() const { return fGrayHigh; }
  void SetGrayDisplayRange(double low, double high)
  {
    fGrayLow = low;
    fGrayHigh = high;
  }
  int Contrast() const { return fContrast; }
  void SetContrast(int value) { fContrast = value; }
  int ChannelOffset(int channel) const { return fChannelOffset[channel]; }
  void SetChannelOffset(int channel, int value);
  bool HasChannelOffsets() const { return fAnyOffset; }
  const TLuArrayOfTRGB& DisplayColorMap() const { return fDisplayMap; }
  void SetDisplayColorMap(const TLuArrayOfTRGB& map) { fDisplayMap = map; }
  TLuICC& ColorProfile() { return fProfile; }
  const TLuICC& ColorProfile() const { return fProfile; }
  TLuICC& DisplayProfile();
  bool ProfileInUse() const { return fProfileInUse; }
  void SetProfileInUse(bool v) { fProfileInUse = v; }

  // ---- notification and links
  void NotifyChanged();
  bool Modified() const { return fModified; }
  void SetModified(bool v) { fModified = v; }
  bool ChangedSinceDisplay() const { return fChangedSinceDisplay; }
  void SetChangedSinceDisplay(bool v) { fChangedSinceDisplay = v; }
  std::function<void(TLuBitmap*)> OnChange;
  TLuProgressEvent OnProgress;
  TLuBitmapOwner* Owner() const { return fOwner; }
  void SetOwner(TLuBitmapOwner* owner) { fOwner = owner; }
  TLuBitmapParams* Params() const { return fParams.get(); }
  void SetParams(std::unique_ptr<TLuBitmapParams> params) { fParams = std::move(params); }
  bool FastLoading = false;
  std::string FileName;
  int FileType = 0;
  TLuMask* AttachedMask() const { return fMask.get(); }
  void SetAttachedMask(std::unique_ptr<TLuMask> mask);

private:
  void InitFields();
  void SetSize(int width, int height);
  void MoveContentTo(TLuBitmap& tmp);
  void AdoptBlock(const TLuBitmap& geometry, uint8_t* block, uint8_t* base);
  bool AllocateStorage();
  bool AllocateSingleBlock(int64_t size);
  bool AllocateSegments();
  bool AllocateFile(int64_t size);
  void FreeStorage();
  uint8_t* FileRow(int y) const;
  void FlushFileRow() const;
  void MoveStorageTo(TLuBitmap& dest);
  void CopyPixelsFrom(const TLuBitmap& src);
  void CopyGeometryFrom(const TLuBitmap& src);
  void FillRow(uint8_t* row, int width, int alpha, double value, bool& full) const;
  void CompositeOver(TColor background);

  // geometry
  int fWidth = 0, fHeight = 0, fBitCount = 0, fChannelCount = 0;
  int64_t fRowLen = 0;
  TLuPixelFormat fPixelFormat = luNull;
  int fAlignment = 32;
  bool fOrientation = false;
  TLuLocation fLocation = luFile;
  int fAllocator = 2;
  bool fForceRealloc = true;
  int64_t fThreshold = 0;

  // single memory block: raw allocation (tagged) and 64-byte aligned base
  uint8_t* fBlock = nullptr;
  uint8_t* fBase = nullptr;
  bool fMemoryBorrowed = false;

  // segmented memory: physical rows bottom-up, RowsPerSegment rows per segment
  std::vector<uint8_t*> fSegments;
  int fRowsPerSegment = 0;

  // file storage: the temporary file, the one row Scanline keeps mapped (in a buffer of this
  // bitmap, reused from row to row) and the rows taken with AcquireScanline
  std::unique_ptr<TLuFileBuffer> fFile;
  std::unique_ptr<uint8_t[]> fRowBuffer;
  mutable int fMappedRow = -1;
  mutable uint8_t fMappedAccess = 0;
  std::vector<std::pair<int, uint8_t*>> fAcquired;

  TLuArrayOfTRGB fPalette;
  int fPaletteUsed = 256;

  mutable std::unique_ptr<TLuBitmap> fAlpha;
  TLuAlphaMode fAlphaMode = luAlphaSeparate;
  bool fIsAlphaChannel = false;
  TLuChannelRole fChannelRole = luRoleImage;
  bool fFull = false;

  bool fModified = false;
  bool fChangedSinceDisplay = false;

  TLuICC fProfile;
  std::unique_ptr<TLuICC> fDisplayProfile;
  bool fProfileInUse = false;

  int fBWMethod = 1;
  double fGrayLow = 0, fGrayHigh = 0;
  int fContrast = 0;
  int fChannelOffset[3] = {0, 0, 0};
  bool fAnyOffset = false;
  TLuArrayOfTRGB fDisplayMap;

  TLuBitmapOwner* fOwner = nullptr;
  std::unique_ptr<TLuBitmapParams> fParams;
  std::unique_ptr<TLuMask> fMask;
  std::vector<std::unique_ptr<TLuBitmap>> fStates;
};

// Converts the pixels of Source into Dest, which is allocated with the same size in the target
// format. Used by SetPixelFormat; returns false when the pair cannot be converted.
bool LuConvertPixels(TLuBitmap& source, TLuBitmap& dest);

// Resamples Source into Dest at the given size (Dest takes Source's format).
void LuResampleBitmap(const TLuBitmap& source, TLuBitmap& dest, int width, int height, TResampleFilter filter);

// A plain bitmap for drawing: 1-bit or 24-bit rows, bottom-up, 32-bit aligned, no palette.
class TLuDibbitmap : public TLuBaseBitmap {
public:
  TLuDibbitmap() = default;
  TLuDibbitmap(int width, int height, TLuPixelFormat format) { Allocate(width, height, format); }
  uint8_t* Scanline(int row) const override;
  int BitCount() const override { return fBitCount; }
  int Height() const override { return fHeight; }
  int Width() const override { return fWidth; }
  void SetWidth(int value) override;
  void SetHeight(int value) override;
  TLuPixelFormat PixelFormat() const override;
  int64_t RowLen() const override { return fRowLen; }
  TRGB* Palette() override { return nullptr; }
  TRGB GetPaletteColor(int) const override { return TRGB{}; }
  void SetPaletteColor(int, TRGB) override {}
  int PaletteLength() const override { return 0; }
  int GetPaletteUsed() const override { return 0; }
  void SetPaletteUsed(int) override {}
  bool Allocate(int width, int height, TLuPixelFormat format, double fillValue = -1, int alpha = 255) override;
  bool AllocateRGB(int width, int height, int64_t fillColor = -1, int alpha = 255) override;
  void Assign(const TLuObject* source) override;
  void AssignImage(const TLuObject* source) override { Assign(source); }
  void CopyPaletteTo(TLuBaseBitmap*) const override {}
  TLuBitmap* AlphaChannel() override { return nullptr; }
  TLuBitmap* ExistingAlphaChannel() const override { return nullptr; }

private:
  int fWidth = 0, fHeight = 0, fBitCount = 0;
  int64_t fRowLen = 0;
  std::vector<uint8_t> fData;
};

// A raw work buffer for processing code: rows of BitsPerPixel, 32-bit aligned, zero-filled.
// One memory block when it can be had, else a list of segments.
class TLuWorkBitmap : public TLuObject {
public:
  TLuWorkBitmap(int width, int height, int bitsPerPixel) { Reallocate(width, height, bitsPerPixel); }
  ~TLuWorkBitmap() override;
  TLuWorkBitmap(const TLuWorkBitmap&) = delete;
  TLuWorkBitmap& operator=(const TLuWorkBitmap&) = delete;
  // No action when the geometry is unchanged; throws std::bad_alloc when memory is short.
  void Reallocate(int width, int height, int bitsPerPixel);
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int BitsPerPixel() const { return fBits; }
  int64_t RowLen() const { return fRowLen; }
  bool IsSegmented() const { return !fSegments.empty(); }
  // Row address (bottom-up in one block, top-down in segments); nullptr outside 0..Height-1.
  uint8_t* Scanline(int row) const;
  uint8_t* ByteAddress(int row, int64_t byteIndex) const;
  float* FloatAddress(int row, int64_t index) const;

private:
  void Release();
  int fWidth = 0, fHeight = 0, fBits = 0;
  int64_t fRowLen = 0;
  uint8_t* fBlock = nullptr;
  uint8_t* fBase = nullptr;
  std::vector<uint8_t*> fSegments;
  int fRowsPerSegment = 0;
};

}  // namespace lumora
