// Byte streams used by the input subsystem: a small seekable stream interface with file and
// memory implementations, and the read-only windowed stream that content detection reads
// through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/LuCommon.h"

namespace lumora {

enum TLuSeekOrigin : uint8_t { luSeekBegin = 0, luSeekCurrent = 1, luSeekEnd = 2 };

// The error raised when a file cannot be opened: "Cannot open file "<expanded name>". <system
// error text>".
class EFOpenError : public ELuException {
public:
  EFOpenError(const std::string& fileName, int errorNumber);
};

class TLuStream : public TLuObject {
public:
  // Reads up to Count bytes; returns the number read (0 at or past the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes Count bytes; streams that cannot write raise ELuException.
  virtual int64_t Write(const void* buffer, int64_t count);
  // Moves the position; returns the new position, or -1 (position unchanged) when it would be
  // negative. Positions past the end are allowed; reading there returns 0.
  virtual int64_t Seek(int64_t offset, TLuSeekOrigin origin) = 0;
  virtual int64_t Size() const = 0;
  int64_t Position() { return Seek(0, luSeekCurrent); }
  void SetPosition(int64_t position) { Seek(position, luSeekBegin); }
  // Bytes between the position and the end (0 when past the end).
  int64_t Remaining();
  // Reads exactly Count bytes; false (position after what could be read) on a short read.
  bool ReadExact(void* buffer, int64_t count) { return count <= 0 || Read(buffer, count) == count; }
};

// A read callback for C codecs (User is a TLuStream): never throws, a stream error ends the data.
size_t LuReadStreamNoThrow(void* user, uint8_t* buffer, size_t count) noexcept;

// A file opened for reading. The constructor raises EFOpenError when the file cannot be opened
// or is not a regular file.
class TLuFileStream : public TLuStream {
public:
  explicit TLuFileStream(const std::string& fileName);
  ~TLuFileStream() override;
  TLuFileStream(const TLuFileStream&) = delete;
  TLuFileStream& operator=(const TLuFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TLuSeekOrigin origin) override;
  int64_t Size() const override { return fSize; }
  const std::string& FileName() const { return fFileName; }

private:
  std::FILE* fFile = nullptr;
  std::string fFileName;
  int64_t fSize = 0;
  int64_t fPosition = 0;
  int64_t fFilePosition = 0;  // where the FILE actually is, to skip needless fseeko calls
};

// A stream over bytes in memory: either its own growable buffer (writable) or a borrowed
// read-only block that must outlive the stream.
class TLuMemoryStream : public TLuStream {
public:
  TLuMemoryStream() = default;
  explicit TLuMemoryStream(std::vector<uint8_t> data) : fOwn(std::move(data)) {}
  TLuMemoryStream(const void* data, int64_t size)
      : fBorrowed(static_cast<const uint8_t*>(data)), fBorrowedSize(size < 0 ? 0 : size), fIsBorrowed(true)
  {
  }

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TLuSeekOrigin origin) override;
  int64_t Size() const override { return fIsBorrowed ? fBorrowedSize : static_cast<int64_t>(fOwn.size()); }
  const uint8_t* Data() const { return fIsBorrowed ? fBorrowed : fOwn.data(); }

private:
  std::vector<uint8_t> fOwn;
  const uint8_t* fBorrowed = nullptr;
  int64_t fBorrowedSize = 0;
  bool fIsBorrowed = false;
  int64_t fPosition = 0;
};

// Read-only view of another stream that keeps one cached window, so that many small probes of
// the first bytes cost one read of the underlying stream. The underlying stream's position and
// size are taken when the view is created; the view's position starts there. Reads longer than
// the window go straight to the underlying stream.
class TLuFormatCheckStream : public TLuStream {
public:
  static constexpr int64_t DetectionWindow = 16384;

  TLuFormatCheckStream(TLuStream& source, int64_t windowSize = DetectionWindow);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // always raises
  int64_t Seek(int64_t offset, TLuSeekOrigin origin) override;
  int64_t Size() const override { return fSize; }

  // How often the window was (re)filled from the underlying stream.
  int WindowFills() const { return fFills; }

private:
  TLuStream& fSource;
  int64_t fSize;
  int64_t fPosition;
  std::vector<uint8_t> fWindow;
  int64_t fWindowStart = 0;
  int64_t fWindowLength = 0;  // 0 = nothing cached
  int fFills = 0;
};

}  // namespace lumora
