// The JPEG codec interface of the reader (TLuGenericJPEG) and its libjpeg-turbo implementation
// (TLuNativeJPEG): one method per libjpeg call or field, over the version-62 interface.
//
// libjpeg reports errors through error_exit, which must not return. Here it records the message
// code and long-jumps back into the method that made the call, which then returns false. Each
// setjmp sits in a method frame without objects that have destructors, so no destructor is ever
// skipped; after a false result only the accessors, Abort and Destroy are meaningful.
//
// The source manager reads the stream through a plain callback in 65536-byte pieces. When the
// stream ends it inserts an end-of-image marker (with libjpeg's premature-end warning), so a
// truncated file ends cleanly; NoData tells that the stream gave nothing at all.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace lumora {

class TLuGenericJPEG {
public:
  // Fills Buffer with up to Count bytes and returns how many it gave (0 at the end). Must not
  // throw.
  using TReadFunc = size_t (*)(void* user, uint8_t* buffer, size_t count);

  virtual ~TLuGenericJPEG() = default;

  virtual bool Create(TReadFunc read, void* user) = 0;
  virtual void Destroy() = 0;
  virtual bool SaveMarkers(int marker, unsigned lengthLimit) = 0;
  // jpeg_read_header requiring an image: false on error or for a tables-only stream.
  virtual bool ReadHeader() = 0;
  virtual bool StartDecompress() = 0;
  // Reads up to Count rows; Got receives how many came.
  virtual bool ReadScanlines(uint8_t** rows, unsigned count, unsigned& got) = 0;
  virtual bool FinishDecompress() = 0;
  virtual void Abort() = 0;

  // Decompression parameters (before StartDecompress).
  virtual void SetOutColorSpace(J_COLOR_SPACE space) = 0;
  virtual void SetScale(unsigned numerator, unsigned denominator) = 0;
  virtual void SetDCTMethod(J_DCT_METHOD method) = 0;

  // Fields.
  virtual unsigned ImageWidth() const = 0;
  virtual unsigned ImageHeight() const = 0;
  virtual unsigned OutputWidth() const = 0;
  virtual unsigned OutputHeight() const = 0;
  virtual int OutputComponents() const = 0;
  virtual unsigned OutputScanline() const = 0;
  virtual int NumComponents() const = 0;
  virtual J_COLOR_SPACE JpegColorSpace() const = 0;
  virtual int DataPrecision() const = 0;
  virtual bool ProgressiveMode() const = 0;
  virtual int DensityUnit() const = 0;
  virtual int XDensity() const = 0;
  virtual int YDensity() const = 0;
  virtual jpeg_saved_marker_ptr MarkerList() const = 0;

  // Outcome.
  virtual int WarningCount() const = 0;
  virtual int LastWarning() const = 0;
  // Message code of the last error (-1 for none) and its text as the codec words it.
  virtual int LastErrorCode() const = 0;
  virtual const char* LastErrorText() const = 0;
  virtual bool NoData() const = 0;
};

class TLuNativeJPEG final : public TLuGenericJPEG {
public:
  static constexpr size_t InputBufferSize = 65536;
  // Progressive files with more scans than this are refused: each scan costs a pass over the
  // whole image, so a crafted file could otherwise keep the decoder busy for hours.
  static constexpr int MaxScans = 1000;
  // The same bound in work, for files of fewer scans over a large image: the blocks of all
  // scans together may not exceed FreeBlockScans (ten scans of a 100-megapixel grey image) or
  // BlockScansPerByte for every byte read. A complete Huffman-coded file spends a bit or more
  // on every block in its first DC scan, so its bytes cover eight blocks each at most; 160
  // allows twenty scans of each component.
  static constexpr int64_t FreeBlockScans = int64_t(1) << 24;
  static constexpr int64_t BlockScansPerByte = 160;
  // Ceiling of the codec's own working memory (whole-image coefficient buffers of progressive
  // files). Well above what any image that fits a bitmap needs.
  static constexpr long MaxCodecMemory = 2047L << 20;

  TLuNativeJPEG();
  ~TLuNativeJPEG() override;
  TLuNativeJPEG(const TLuNativeJPEG&) = delete;
  TLuNativeJPEG& operator=(const TLuNativeJPEG&) = delete;

  bool Create(TReadFunc read, void* user) override;
  void Destroy() override;
  bool SaveMarkers(int marker, unsigned lengthLimit) override;
  bool ReadHeader() override;
  bool StartDecompress() override;
  bool ReadScanlines(uint8_t** rows, unsigned count, unsigned& got) override;
  bool FinishDecompress() override;
  void Abort() override;

  void SetOutColorSpace(J_COLOR_SPACE space) override { fInfo.out_color_space = space; }
  void SetScale(unsigned numerator, unsigned denominator) override
  {
    fInfo.scale_num = numerator;
    fInfo.scale_denom = denominator;
  }
  void SetDCTMethod(J_DCT_METHOD method) override { fInfo.dct_method = method; }

  unsigned ImageWidth() const override { return fInfo.image_width; }
  unsigned ImageHeight() const override { return fInfo.image_height; }
  unsigned OutputWidth() const override { return fInfo.output_width; }
  unsigned OutputHeight() const override { return fInfo.output_height; }
  int OutputComponents() const override { return fInfo.output_components; }
  unsigned OutputScanline() const override { return fInfo.output_scanline; }
  int NumComponents() const override { return fInfo.num_components; }
  J_COLOR_SPACE JpegColorSpace() const override { return fInfo.jpeg_color_space; }
  int DataPrecision() const override { return fInfo.data_precision; }
  bool ProgressiveMode() const override { return fInfo.progressive_mode != 0; }
  int DensityUnit() const override { return fInfo.density_unit; }
  int XDensity() const override { return fInfo.X_density; }
  int YDensity() const override { return fInfo.Y_density; }
  jpeg_saved_marker_ptr MarkerList() const override { return fCreated ? fInfo.marker_list : nullptr; }

  int WarningCount() const override { return fWarnings; }
  int LastWarning() const override { return fLastWarning; }
  int LastErrorCode() const override { return fLastError; }
  const char* LastErrorText() const override { return fErrorText; }
  bool NoData() const override { return fNoData; }

#ifdef LUMORA_JPEG_EXTENDED
  // The precision-specific row readers of codecs that decode more than 8 bits per sample.
  bool ReadScanlines12(J12SAMPROW* rows, unsigned count, unsigned& got);
  bool ReadScanlines16(J16SAMPROW* rows, unsigned count, unsigned& got);
#endif

private:
  struct TErrorManager {
    jpeg_error_mgr Pub;
    TLuNativeJPEG* Owner;
  };
  struct TSourceManager {
    jpeg_source_mgr Pub;
    TLuNativeJPEG* Owner;
  };

  static void ErrorExit(j_common_ptr info);
  static void EmitMessage(j_common_ptr info, int level);
  static void OutputMessage(j_common_ptr info);
  static void ProgressMonitor(j_common_ptr info);
  static void InitSource(j_decompress_ptr info);
  static boolean FillInputBuffer(j_decompress_ptr info);
  static void SkipInputData(j_decompress_ptr info, long count);
  static void TermSource(j_decompress_ptr info);

  jpeg_decompress_struct fInfo{};
  TErrorManager fError{};
  TSourceManager fSource{};
  jpeg_progress_mgr fProgress{};
  jmp_buf fJump;
  bool fCreated = false;

  TReadFunc fRead = nullptr;
  void* fUser = nullptr;
  uint8_t* fBuffer = nullptr;  // InputBufferSize bytes, owned
  bool fAnyData = false;
  bool fNoData = false;
  bool fAtEnd = false;  // the stream has ended and the end marker was inserted
  int64_t fBytesRead = 0;
  int64_t fBlockScans = 0;  // blocks of the scans begun so far
  int fScanCounted = 0;     // the last scan whose blocks were counted

  int fWarnings = 0;
  int fLastWarning = 0;
  int fLastError = -1;
  char fErrorText[JMSG_LENGTH_MAX] = {};
};

}  // namespace lumora
