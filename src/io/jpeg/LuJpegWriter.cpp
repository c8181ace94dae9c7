/*
 * Compresses a bitmap to JPEG on a stream, row by row. EncodeJpeg checks its input, picks a row
 * layout the codec accepts directly, and makes its libjpeg calls through TJpegWriter::Call, which
 * turns the library's long jump into a false result. Compressed bytes collect in a 64 KB buffer
 * that the destination callbacks flush when it is full and once more at the end. The order is
 * fixed: parameters, start, markers, rows from the top, finish. Bytes flushed before a failure
 * stay in the stream.
 */
#include "io/jpeg/LuJpegWriter.h"

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "io/LuImageSave.h"

namespace lumora {

namespace {

constexpr size_t kBufferSize = 1 << 16;
constexpr int kMaxSide = JPEG_MAX_DIMENSION;  // 65,500

// The compressor with its error manager and a destination that writes to a TLuStream. libjpeg
// reports errors by long-jumping; every setjmp lives in Call, whose callers pass lambdas that
// only call libjpeg, so a jump never skips a destructor.
struct TJpegWriter {
  jpeg_compress_struct Info{};
  struct TError {
    // Must stay the first member: ErrorExit receives a pointer to it and casts that to the whole
    // TError.
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX];
  } Error{};
  jpeg_destination_mgr Destination{};
  TLuStream& Out;
  std::vector<JOCTET> Buffer = std::vector<JOCTET>(kBufferSize);
  bool StreamFailed = false;
  bool Created = false;

  explicit TJpegWriter(TLuStream& out) : Out(out) {}
  ~TJpegWriter()
  {
    if (Created) jpeg_destroy_compress(&Info);
  }
  TJpegWriter(const TJpegWriter&) = delete;
  TJpegWriter& operator=(const TJpegWriter&) = delete;

  // The jump target is valid only while this frame is active, so a libjpeg call that may fail
  // cannot rely on an earlier Call.
  template <typename F>
  bool Call(F&& f)
  {
    if (setjmp(Error.Jump)) return false;
    f();
    return true;
  }

  // The error manager goes in before jpeg_create_compress, which can already fail. The destination
  // follows because that call clears the structure.
  bool Create()
  {
    Info.err = jpeg_std_error(&Error.Manager);
    Error.Manager.error_exit = ErrorExit;
    Error.Manager.output_message = [](j_common_ptr) {};
    std::strcpy(Error.Message, "JPEG encoding failed");
    if (!Call([&] { jpeg_create_compress(&Info); })) return false;
    Created = true;
    Info.client_data = this;
    Destination.init_destination = InitDestination;
    Destination.empty_output_buffer = EmptyBuffer;
    Destination.term_destination = TermDestination;
    Info.dest = &Destination;
    return true;
  }

  static TJpegWriter& Of(j_compress_ptr c) { return *static_cast<TJpegWriter*>(c->client_data); }

  static void ErrorExit(j_common_ptr c)
  {
    auto* e = reinterpret_cast<TError*>(c->err);
    (*c->err->format_message)(c, e->Message);
    std::longjmp(e->Jump, 1);
  }
  // An exception must not travel through libjpeg's C frames, so it becomes false here, as does a
  // short write.
  bool Flush(size_t count)
  {
    try {
      return Out.Write(Buffer.data(), static_cast<int64_t>(count)) == static_cast<int64_t>(count);
    } catch (...) {
      return false;
    }
  }
  static void InitDestination(j_compress_ptr c)
  {
    TJpegWriter& w = Of(c);
    w.Destination.next_output_byte = w.Buffer.data();
    w.Destination.free_in_buffer = w.Buffer.size();
  }
  // libjpeg expects the whole buffer to be written here, whatever free_in_buffer says.
  static boolean EmptyBuffer(j_compress_ptr c)
  {
    TJpegWriter& w = Of(c);
    if (!w.Flush(w.Buffer.size())) {
      w.StreamFailed = true;
      std::strcpy(w.Error.Message, "write error");
      std::longjmp(w.Error.Jump, 1);
    }
    InitDestination(c);
    return TRUE;
  }
  static void TermDestination(j_compress_ptr c)
  {
    TJpegWriter& w = Of(c);
    // With 60,000 of the 65,536 bytes still free, the last 5,536 are written.
    const size_t used = w.Buffer.size() - w.Destination.free_in_buffer;
    if (used && !w.Flush(used)) {
      w.StreamFailed = true;
      std::strcpy(w.Error.Message, "write error");
      std::longjmp(w.Error.Jump, 1);
    }
  }
};

bool IsGray(TLuPixelFormat f) { return f == lu1g || f == lu8g || f == lu16g || f == lu32f; }

}  // namespace

bool EncodeJpeg(TLuStream& out, TLuBitmap& image, const TLuSaveOptions& options, std::string& error)
{
  if (image.IsEmpty()) {
    error = "the image is empty";
    return false;
  }
  if (options.JpegQuality < 1 || options.JpegQuality > 100) {
    error = "the JPEG quality must lie between 1 and 100, not " + std::to_string(options.JpegQuality);
    return false;
  }
  if (image.Width() > kMaxSide || image.Height() > kMaxSide) {
    error = "JPEG cannot hold images wider or taller than 65,500 pixels";
    return false;
  }
  const TLuPixelFormat format = image.PixelFormat();
  const bool gray = IsGray(format);
  TLuRowKind kind = TLuRowKind::BGR8;
  J_COLOR_SPACE space = JCS_EXT_BGR;
  if (gray) {
    kind = TLuRowKind::Gray8;
    space = JCS_GRAYSCALE;
  } else if (format == lu32RGB) {
    kind = TLuRowKind::BGRX8;
    space = JCS_EXT_BGRX;
  }
  TLuSaveRows rows(image, kind);
  const TLuSaveMetadata meta = LuSaveMetadataOf(image, options);
  std::vector<uint8_t> exif;
  if (meta.Exif) {
    exif = LuExifWithOrientation(*meta.Exif, meta.Orientation);
    // An APP1 segment holds at most 65,533 bytes; a larger block is left out.
    if (!exif.empty()) exif.insert(exif.begin(), {'E', 'x', 'i', 'f', 0, 0});
    // The six-byte prefix counts too, so the EXIF block itself may take up to 65,527 bytes.
    if (exif.size() > 65533) exif.clear();
  }

  TJpegWriter w(out);
  auto fail = [&] {
    error = w.StreamFailed ? "write error" : w.Error.Message;
    return false;
  };
  if (!w.Create()) return fail();
  j_compress_ptr c = &w.Info;
  const int quality = options.JpegQuality;
  const bool full = options.JpegChroma == TLuJpegChroma::Full444;
  if (!w.Call([&] {
        c->image_width = static_cast<JDIMENSION>(image.Width());
        c->image_height = static_cast<JDIMENSION>(image.Height());
        // Must match the colour space: one byte per gray pixel, three for BGR, four for BGRX,
        // whose last byte the codec ignores.
        c->input_components = gray ? 1 : (space == JCS_EXT_BGRX ? 4 : 3);
        c->in_color_space = space;
        jpeg_set_defaults(c);
        // Has to follow jpeg_set_defaults, which sets a quality of its own. TRUE keeps the
        // quantizers within 255 for baseline decoders: at quality 1 an entry of 16 scales to 800
        // and is cut to 255.
        jpeg_set_quality(c, quality, TRUE);
        if (!gray) {
          // The chroma components keep factors of 1, so 2 by 2 here gives one chroma sample per
          // four pixels.
          c->comp_info[0].h_samp_factor = full ? 1 : 2;
          c->comp_info[0].v_samp_factor = full ? 1 : 2;
        }
        // The density fields have 16 bits; a value outside their range leaves the default, which
        // states no unit.
        if (meta.DpiX > 0 && meta.DpiY > 0 && meta.DpiX <= 65535 && meta.DpiY <= 65535) {
          c->density_unit = 1;
          c->X_density = static_cast<UINT16>(meta.DpiX);
          c->Y_density = static_cast<UINT16>(meta.DpiY);
        }
        jpeg_start_compress(c, TRUE);
        // Markers belong between the start and the first row, since libjpeg writes the frame
        // header with that row.
        if (!exif.empty()) jpeg_write_marker(c, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
        if (meta.Profile) jpeg_write_icc_profile(c, meta.Profile->data(), static_cast<unsigned>(meta.Profile->size()));
      }))
    return fail();
  for (int y = 0; y < image.Height(); ++y) {
    // Fetched outside Call, so that a jump cannot cross the row conversion.
    JSAMPROW row = const_cast<JSAMPROW>(rows.Row(y));
    if (!w.Call([&] { jpeg_write_scanlines(c, &row, 1); })) return fail();
  }
  // Writes the remaining data and the end marker, then flushes through TermDestination.
  if (!w.Call([&] { jpeg_finish_compress(c); })) return fail();
  return true;
}

}  // namespace lumora
