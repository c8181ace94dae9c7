// The raw bitmap stream: a bitmap written as little-endian bytes (magic "TLuBITMAPRAW", header,
// palette, rows, optional alpha rows) and read back. Used to keep layers and undo states.
//
// The image layer knows no stream classes of its own, so the functions talk to a minimal byte
// sink or source; adapters for memory buffers and standard streams are given below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

namespace lumora {

class TLuBitmap;

class TLuByteSink {
public:
  virtual ~TLuByteSink() = default;
  // Appends Length bytes; false when the sink cannot take them.
  virtual bool Write(const void* data, size_t length) = 0;
  // A hint that Total more bytes follow, so that the sink can grow once. Errors are ignored.
  virtual void Reserve(uint64_t total) { (void)total; }
};

class TLuByteSource {
public:
  virtual ~TLuByteSource() = default;
  // Reads exactly Length bytes; false when fewer are left.
  virtual bool Read(void* data, size_t length) = 0;
  // Bytes left to read. The reader checks sizes taken from a header against it before it
  // allocates, so a source must know its length.
  virtual uint64_t Remaining() const = 0;
};

class TLuMemorySink : public TLuByteSink {
public:
  bool Write(const void* data, size_t length) override;
  void Reserve(uint64_t total) override;
  std::vector<uint8_t> Data;
};

class TLuMemorySource : public TLuByteSource {
public:
  TLuMemorySource(const void* data, size_t length) : fData(static_cast<const uint8_t*>(data)), fLength(length) {}
  bool Read(void* data, size_t length) override;
  uint64_t Remaining() const override { return fLength - fPos; }

private:
  const uint8_t* fData;
  size_t fLength;
  size_t fPos = 0;
};

class TLuStdSink : public TLuByteSink {
public:
  explicit TLuStdSink(std::ostream& stream) : fStream(stream) {}
  bool Write(const void* data, size_t length) override;

private:
  std::ostream& fStream;
};

// The stream must be seekable (its length is measured once); an unseekable stream reads as empty.
class TLuStdSource : public TLuByteSource {
public:
  explicit TLuStdSource(std::istream& stream);
  bool Read(void* data, size_t length) override;
  uint64_t Remaining() const override { return fRemaining; }

private:
  std::istream& fStream;
  uint64_t fRemaining = 0;
};

// Version written: the bytes "*5" and two zero bytes read as a little-endian 32-bit integer.
constexpr int32_t LuRawBitmapVersion = 13610;

// Writes Bitmap and returns the number of bytes written, or -1 when the sink refused bytes.
// Raises ELuException "Invalid Source" for an empty bitmap or a palette above 65536 entries.
int64_t LuWriteRawBitmap(const TLuBitmap& bitmap, TLuByteSink& sink);

// Reads a bitmap written by LuWriteRawBitmap. Returns false, leaving Bitmap unchanged, when the
// source does not start with the magic, and false with Bitmap empty when the raster cannot be
// allocated. Raises ELuException "File stream is corrupt" for a bad palette length, size or
// pixel format, or when the source ends early; sizes are checked before anything is allocated.
bool LuReadRawBitmap(TLuBitmap& bitmap, TLuByteSource& source);

}  // namespace lumora
