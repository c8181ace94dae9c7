/*
 * Drives libjpeg decompression over a read callback and reports each failure as a false result.
 * Create builds the codec and installs the error, source and progress hooks; after it come
 * SaveMarkers, ReadHeader, the output settings, StartDecompress, the row reads, and
 * FinishDecompress or Abort. The hooks find their object through the Owner pointer stored behind
 * libjpeg's own struct. FillInputBuffer counts the bytes read, and ProgressMonitor weighs them
 * against the blocks of the scans begun.
 */
#include "io/jpeg/LuNativeJpeg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <jerror.h>

namespace lumora {

// Set once for the object's life: jpeg_create_decompress keeps the err pointer when it clears the
// structure.
TLuNativeJPEG::TLuNativeJPEG()
{
  fInfo.err = jpeg_std_error(&fError.Pub);
  fError.Pub.error_exit = ErrorExit;
  fError.Pub.emit_message = EmitMessage;
  fError.Pub.output_message = OutputMessage;
  fError.Owner = this;
}

TLuNativeJPEG::~TLuNativeJPEG() { Destroy(); }

void TLuNativeJPEG::ErrorExit(j_common_ptr info)
{
  TLuNativeJPEG* self = reinterpret_cast<TErrorManager*>(info->err)->Owner;
  self->fLastError = info->err->msg_code;
  (*info->err->format_message)(info, self->fErrorText);
  std::longjmp(self->fJump, 1);
}

void TLuNativeJPEG::EmitMessage(j_common_ptr info, int level)
{
  // Negative levels are warnings; they are counted and decoding goes on.
  if (level >= 0) return;  // trace output
  TLuNativeJPEG* self = reinterpret_cast<TErrorManager*>(info->err)->Owner;
  ++self->fWarnings;
  self->fLastWarning = info->err->msg_code;
  ++info->err->num_warnings;
}

void TLuNativeJPEG::OutputMessage(j_common_ptr) {}

void TLuNativeJPEG::ProgressMonitor(j_common_ptr info)
{
  if (!info->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->input_scan_number > MaxScans) ERREXIT1(d, JERR_BAD_SCAN_SCRIPT, d->input_scan_number);
  TLuNativeJPEG* self = reinterpret_cast<TSourceManager*>(d->src)->Owner;
  // libjpeg calls this many times within a scan, but its blocks may count only once.
  if (d->input_scan_number == self->fScanCounted) return;
  self->fScanCounted = d->input_scan_number;
  for (int i = 0; i < d->comps_in_scan; ++i)
    if (const jpeg_component_info* c = d->cur_comp_info[i])
      self->fBlockScans += int64_t(c->width_in_blocks) * c->height_in_blocks;
  // A gray image of 8000 by 8000 pixels has 1,000,000 blocks per scan. Sixteen scans stay under
  // the free 16,777,216; the seventeenth passes only if at least 106,250 bytes have been read.
  if (self->fBlockScans > std::max(FreeBlockScans, self->fBytesRead * BlockScansPerByte))
    ERREXIT1(d, JERR_BAD_SCAN_SCRIPT, d->input_scan_number);
}

void TLuNativeJPEG::InitSource(j_decompress_ptr) {}

// Always returns TRUE, so the codec never suspends to wait for input. After the end, further calls
// supply the end marker again.
boolean TLuNativeJPEG::FillInputBuffer(j_decompress_ptr info)
{
  TLuNativeJPEG* self = reinterpret_cast<TSourceManager*>(info->src)->Owner;
  size_t n = self->fRead ? self->fRead(self->fUser, self->fBuffer, InputBufferSize) : 0;
  if (n == 0) {
    if (!self->fAnyData) self->fNoData = true;
    // End the data with an end-of-image marker so that the codec finishes the image itself.
    WARNMS(info, JWRN_JPEG_EOF);
    self->fBuffer[0] = 0xFF;
    self->fBuffer[1] = JPEG_EOI;
    n = 2;
    self->fAtEnd = true;
  } else {
    self->fAnyData = true;
    self->fBytesRead += int64_t(n);
  }
  info->src->next_input_byte = self->fBuffer;
  info->src->bytes_in_buffer = n;
  return TRUE;
}

void TLuNativeJPEG::SkipInputData(j_decompress_ptr info, long count)
{
  if (count <= 0) return;
  TLuNativeJPEG* self = reinterpret_cast<TSourceManager*>(info->src)->Owner;
  jpeg_source_mgr* src = info->src;
  size_t rest = static_cast<size_t>(count);
  // Skipping 100,000 bytes with 40,000 buffered leaves 60,000; after a full refill of 65,536 the
  // remaining 5,536 stay readable.
  while (rest > src->bytes_in_buffer) {
    rest -= src->bytes_in_buffer;
    src->bytes_in_buffer = 0;
    FillInputBuffer(info);
    if (self->fAtEnd) return;  // keep the inserted end marker
  }
  src->next_input_byte += rest;
  src->bytes_in_buffer -= rest;
}

void TLuNativeJPEG::TermSource(j_decompress_ptr) {}

// Can be called again for another stream; the counters and error state are reset only here.
bool TLuNativeJPEG::Create(TReadFunc read, void* user)
{
  Destroy();
  fRead = read;
  fUser = user;
  fAnyData = fNoData = fAtEnd = false;
  fBytesRead = fBlockScans = 0;
  fScanCounted = 0;
  fWarnings = fLastWarning = 0;
  fLastError = -1;
  fErrorText[0] = 0;
  fBuffer = static_cast<uint8_t*>(std::malloc(InputBufferSize));
  if (!fBuffer) return false;
  // Armed before jpeg_create_decompress because that call can fail. fCreated is then still false,
  // so Destroy frees just the buffer.
  if (setjmp(fJump)) return false;
  jpeg_create_decompress(&fInfo);
  fCreated = true;
  // The memory manager exists only after creation, and creation would also clear the progress and
  // source pointers.
  fInfo.mem->max_memory_to_use = MaxCodecMemory;
  fProgress.progress_monitor = ProgressMonitor;
  fInfo.progress = &fProgress;
  fSource.Owner = this;
  fSource.Pub.init_source = InitSource;
  fSource.Pub.fill_input_buffer = FillInputBuffer;
  fSource.Pub.skip_input_data = SkipInputData;
  fSource.Pub.resync_to_restart = jpeg_resync_to_restart;
  fSource.Pub.term_source = TermSource;
  fSource.Pub.next_input_byte = nullptr;
  // An empty buffer makes the codec's first read call FillInputBuffer.
  fSource.Pub.bytes_in_buffer = 0;
  fInfo.src = &fSource.Pub;
  return true;
}

void TLuNativeJPEG::Destroy()
{
  if (fCreated) jpeg_destroy_decompress(&fInfo);
  fCreated = false;
  std::free(fBuffer);
  fBuffer = nullptr;
}

// Runs libjpeg calls under the error exit's jump target; the macro keeps setjmp in the calling
// method's own frame, as setjmp requires.
#define LU_JPEG_GUARD()        \
  if (!fCreated) return false; \
  if (setjmp(fJump)) return false

// Call before ReadHeader, which meets the markers. Each guarded method arms fJump anew, since a
// target from a method that has returned is invalid.
bool TLuNativeJPEG::SaveMarkers(int marker, unsigned lengthLimit)
{
  LU_JPEG_GUARD();
  jpeg_save_markers(&fInfo, marker, lengthLimit);
  return true;
}

bool TLuNativeJPEG::ReadHeader()
{
  LU_JPEG_GUARD();
  return jpeg_read_header(&fInfo, TRUE) == JPEG_HEADER_OK;
}

bool TLuNativeJPEG::StartDecompress()
{
  LU_JPEG_GUARD();
  return jpeg_start_decompress(&fInfo) != 0;
}

// May deliver fewer rows than asked for, so callers advance by got; it is zeroed before the guard
// and stays 0 on failure.
bool TLuNativeJPEG::ReadScanlines(uint8_t** rows, unsigned count, unsigned& got)
{
  got = 0;
  LU_JPEG_GUARD();
  got = jpeg_read_scanlines(&fInfo, rows, count);
  return true;
}

#ifdef LUMORA_JPEG_EXTENDED
// The rows hold 12-bit samples in 16-bit elements; a file precision that does not suit this call
// is a codec error.
bool TLuNativeJPEG::ReadScanlines12(J12SAMPROW* rows, unsigned count, unsigned& got)
{
  got = 0;
  LU_JPEG_GUARD();
  got = jpeg12_read_scanlines(&fInfo, rows, count);
  return true;
}

bool TLuNativeJPEG::ReadScanlines16(J16SAMPROW* rows, unsigned count, unsigned& got)
{
  got = 0;
  LU_JPEG_GUARD();
  got = jpeg16_read_scanlines(&fInfo, rows, count);
  return true;
}
#endif

// libjpeg raises an error here if rows are still unread; Abort is the way to stop early.
bool TLuNativeJPEG::FinishDecompress()
{
  LU_JPEG_GUARD();
  jpeg_finish_decompress(&fInfo);
  return true;
}

void TLuNativeJPEG::Abort()
{
  if (fCreated) jpeg_abort_decompress(&fInfo);
}

#undef LU_JPEG_GUARD

}  // namespace lumora
