// Saving images: the options the writers share, the rows they read (the bitmap's own rows when
// they already are the output's bytes, otherwise one converted row at a time), and the atomic
// file save that every caller goes through. The writers themselves live beside their readers
// (io/png, io/jpeg, io/tiff, io/bmp) and are reached through the format registry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "image/LuBitmap.h"
#include "io/LuFileFormats.h"
#include "io/LuStream.h"

namespace lumora {

class TIOParams;

enum class TLuJpegChroma : uint8_t { Subsampled420, Full444 };
enum class TLuTiffCompression : uint8_t { None, LZW, Deflate };

struct TLuSaveOptions {
  int JpegQuality = 92;  // 1..100
  TLuJpegChroma JpegChroma = TLuJpegChroma::Subsampled420;
  TLuTiffCompression TiffCompression = TLuTiffCompression::LZW;
  int BmpBits = 0;  // 24 or 32; 0 chooses 32 when the image has alpha, else 24
  // The load parameters of the image, when known: their resolution, EXIF block and colour
  // profile are written with it. The bitmap's own colour profile comes first.
  const TIOParams* Metadata = nullptr;
};

// What a writer stores beside the pixels.
struct TLuSaveMetadata {
  const std::vector<uint8_t>* Profile = nullptr;  // ICC profile, or nothing
  const std::vector<uint8_t>* Exif = nullptr;     // EXIF block as loaded, or nothing
  // How the stored pixels are to be turned: 1 once the load has turned them upright, the file's
  // value when it was told not to.
  int Orientation = 1;
  int DpiX = 0, DpiY = 0;  // 0: not known
};
TLuSaveMetadata LuSaveMetadataOf(const TLuBitmap& image, const TLuSaveOptions& options);

// The EXIF block as a bare TIFF structure (an "Exif\0\0" prefix removed) with its orientation
// entry set to Orientation; empty when the block is not EXIF.
std::vector<uint8_t> LuExifWithOrientation(const std::vector<uint8_t>& exif, int orientation);

// Row layouts writers ask for. 16-bit samples are in the machine's byte order.
enum class TLuRowKind : uint8_t {
  Gray1,  // 1 bit a pixel, most significant bit first, 1 = white
  Gray8,
  GrayA8,
  Gray16,
  GrayA16,
  BGR8,
  BGRX8,  // four bytes a pixel, the fourth one undefined
  BGRA8,
  RGB8,
  RGBA8,
  RGB16,
  RGBA16,
};
int LuRowKindBytesPerPixelTimes8(TLuRowKind kind);  // bits a pixel

// Whether an image's alpha is to be written (native or separate channel).
bool LuSaveHasAlpha(const TLuBitmap& image);

// The rows of an image in one layout. Where the bitmap's rows already are that layout, Row
// returns them as they are; otherwise it converts one row into a buffer of its own. A row stays
// valid until the next call.
class TLuSaveRows {
public:
  TLuSaveRows(const TLuBitmap& image, TLuRowKind kind);
  const uint8_t* Row(int y);
  size_t RowBytes() const { return fRowBytes; }
  // True when the rows are handed out without conversion.
  bool Direct() const { return fDirect; }
  // True when Image's rows already are Kind's bytes.
  static bool IsDirect(const TLuBitmap& image, TLuRowKind kind);

private:
  void ColorRow(int y, uint8_t* bgr);
  void AlphaRow(int y, uint8_t* alpha);

  const TLuBitmap& fImage;
  TLuRowKind fKind;
  bool fDirect;
  size_t fRowBytes;
  std::vector<uint8_t> fRow, fColor, fAlpha;
};

// A new file written through stdio, recording the first system error. Seek and Read exist for
// writers (libtiff) that go back to patch what they wrote.
class TLuFileWriteStream : public TLuStream {
public:
  explicit TLuFileWriteStream(int fileDescriptor);
  ~TLuFileWriteStream() override;
  TLuFileWriteStream(const TLuFileWriteStream&) = delete;
  TLuFileWriteStream& operator=(const TLuFileWriteStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TLuSeekOrigin origin) override;
  int64_t Size() const override { return fSize; }
  // Flushes, syncs to the disk and closes; false (Error set) when any of it failed.
  bool Close();
  int Error() const { return fError; }

private:
  std::FILE* fFile = nullptr;
  int64_t fPosition = 0, fSize = 0;
  int fError = 0;
};

// The registered file type whose writer saves files of FileName's extension, or 0.
int LuSaveFileTypeFor(const std::string& fileName);
// The writer of a registered file type, or nullptr.
TLuSaveFunction LuSaveFunctionFor(int fileType);

// Writes Image to Stream with the writer of FileType; false with Error set.
bool LuSaveToStream(TLuBitmap& image, TLuStream& stream, int fileType, const TLuSaveOptions& options,
                    std::string& error);

// Writes to a temporary file in FileName's folder and renames it over FileName once the whole
// file is written and on the disk, so a failed save never harms an existing file. FileType 0
// takes the writer from the extension. False with Error set (a text naming the file and the
// cause) on any failure.
bool LuSaveToFile(TLuBitmap& image, const std::string& fileName, const TLuSaveOptions& options, std::string& error,
                  int fileType = 0);

// The same frame for any producer of bytes: Produce writes the file's content to the stream and
// returns false with Error set when it cannot.
bool LuSaveFileAtomically(const std::string& fileName,
                          const std::function<bool(TLuStream& out, std::string& error)>& produce, std::string& error);

}  // namespace lumora
