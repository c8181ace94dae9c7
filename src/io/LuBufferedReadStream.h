// TLuBufferedReadStream: a read-only view of another stream through a read-ahead buffer, so that
// a reader that asks for a few bytes at a time (libpng does) costs one read of the underlying
// stream per buffer. Positions are those of the underlying stream; the view starts at its
// current position and leaves it where the view's position is when the view goes away.
#pragma once

#include <cstdint>
#include <vector>

#include "io/LuStream.h"

namespace lumora {

class TLuBufferedReadStream : public TLuStream {
public:
  TLuBufferedReadStream(TLuStream& source, int64_t bufferSize);
  ~TLuBufferedReadStream() override;
  TLuBufferedReadStream(const TLuBufferedReadStream&) = delete;
  TLuBufferedReadStream& operator=(const TLuBufferedReadStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;  // always raises
  int64_t Seek(int64_t offset, TLuSeekOrigin origin) override;
  int64_t Size() const override { return fSource.Size(); }

private:
  TLuStream& fSource;
  std::vector<uint8_t> fBuffer;
  int64_t fBufferStart = 0;
  int64_t fBufferLength = 0;
  int64_t fPosition = 0;
};

}  // namespace lumora
