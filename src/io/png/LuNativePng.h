// TLuNativePngR: a thin wrapper over the libpng read interface, one method per libpng call.
//
// libpng reports errors by calling an error handler that must not return. Here the handler
// records the message and long-jumps back into the wrapper method that made the call; the method
// then returns false. Every setjmp lives in a method of this class whose frame holds no object
// with a destructor, so the jump never skips one; the caller's C++ code never sees a longjmp.
// Reading goes through a plain callback that must not throw (a short read is an error).
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>

namespace lumora {

class TLuNativePngR {
public:
  // Fills Buffer with up to Count bytes and returns how many it gave; fewer than Count means
  // the source has ended or failed. It must not throw.
  using TReadFunc = size_t (*)(void* user, uint8_t* buffer, size_t count);

  // Largest single allocation libpng may make. Its biggest legitimate need is a row buffer
  // (8 MB at the 1,000,000-pixel width limit); a damaged chunk length must not make it reserve
  // and clear gigabytes before the data turns out to be missing.
  static constexpr size_t MaxAllocation = 16u << 20;
  // Text and other ancillary chunks libpng keeps, and the most any one of them may take
  // (inflated): 64 MB together at most.
  static constexpr int MaxKeptChunks = 32;
  static constexpr size_t MaxChunkBytes = 2u << 20;

  TLuNativePngR() = default;
  ~TLuNativePngR();
  TLuNativePngR(const TLuNativePngR&) = delete;
  TLuNativePngR& operator=(const TLuNativePngR&) = delete;

  // png_create_read_struct_2 (with this wrapper's error and warning handlers and allocator),
  // png_create_info_struct and png_set_read_fn.
  bool Create(TReadFunc read, void* user);
  // png_destroy_read_struct; also done by the destructor.
  void Destroy();

  // png_set_compression_buffer_size, which on a read structure sets how many bytes of pixel
  // data libpng asks for at a time.
  bool SetCompressionBufferSize(size_t size);
  bool ReadInfo();
  bool GetIHDR(uint32_t& width, uint32_t& height, int& bitDepth, int& colorType, int& interlace);
  // png_get_text: the number of text chunks and their array (owned by libpng).
  int GetText(png_textp& text);
  // png_get_bKGD: false when the file has no background chunk.
  bool GetBKGD(png_color_16p& background);
  bool SetExpand();
  bool SetStrip16();
  bool SetPacking();
  bool SetGrayToRGB();
  bool SetBGR();
  bool SetSwap();
  bool SetTRNSToAlpha();
  // png_set_interlace_handling: the number of passes (1 or 7), 0 on error.
  int SetInterlaceHandling();
  bool ReadUpdateInfo();
  uint32_t GetXPixelsPerMeter();
  uint32_t GetYPixelsPerMeter();
  // png_get_PLTE: false when the file has no palette.
  bool GetPLTE(png_colorp& palette, int& count);
  int GetInterlaceType();
  int GetChannels();
  size_t GetRowBytes();
  // png_read_row into Row (no display row).
  bool ReadRow(uint8_t* row);
  bool ReadEnd();
  // png_get_tRNS: the alpha of the first Count palette entries; false without tRNS.
  bool GetTRNS(png_bytep& alpha, int& count);

  // The last error of libpng (or of the reader), and whether it was the one the reader
  // tolerates ("Extra compressed data", data after the image that changes no pixel).
  const char* LastError() const { return fLastError; }
  bool ToleratedError() const { return fTolerated; }
  int WarningCount() const { return fWarnings; }

private:
  static void ErrorHandler(png_structp png, png_const_charp message);
  static void WarningHandler(png_structp png, png_const_charp message);
  static void ReadCallback(png_structp png, png_bytep data, size_t length);
  static png_voidp Allocate(png_structp png, png_alloc_size_t size);
  static void Free(png_structp png, png_voidp p);

  png_structp fPng = nullptr;
  png_infop fInfo = nullptr;
  TReadFunc fRead = nullptr;
  void* fUser = nullptr;
  // Written by the error handler, which runs inside libpng and so must not allocate or throw.
  char fLastError[160] = {};
  bool fTolerated = false;
  int fWarnings = 0;
};

}  // namespace lumora
