/*
 * Serves small reads from a block of the source kept in memory and refills the block when the
 * position leaves it. Seek moves only fPosition; the source itself is repositioned just before it
 * is read, and once more on destruction. The source must therefore outlive this object.
 */
#include "io/LuBufferedReadStream.h"

#include <algorithm>
#include <cstring>

namespace lumora {

TLuBufferedReadStream::TLuBufferedReadStream(TLuStream& source, int64_t bufferSize)
    : fSource(source), fBuffer(static_cast<size_t>(std::max<int64_t>(bufferSize, 1)))
{
  fPosition = fSource.Position();
  fBufferStart = fPosition;
}

TLuBufferedReadStream::~TLuBufferedReadStream()
{
  // An exception leaving a destructor would end the program, so a failed seek is dropped.
  try {
    fSource.Seek(fPosition, luSeekBegin);
  } catch (...) {
  }
}

int64_t TLuBufferedReadStream::Read(void* buffer, int64_t count)
{
  if (count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // What the buffer already holds from the position on.
  if (fPosition >= fBufferStart && fPosition < fBufferStart + fBufferLength) {
    const int64_t n = std::min(count, fBufferStart + fBufferLength - fPosition);
    std::memcpy(out, fBuffer.data() + (fPosition - fBufferStart), static_cast<size_t>(n));
    fPosition += n;
    done = n;
  }
  if (done == count) return done;
  const auto size = static_cast<int64_t>(fBuffer.size());
  if (count - done >= size) {
    // A long read goes straight through.
    if (fSource.Seek(fPosition, luSeekBegin) != fPosition) return done;
    // The buffer is left alone: its block still matches fBufferStart and can serve a later seek
    // back.
    const int64_t n = fSource.Read(out + done, count - done);
    if (n > 0) {
      fPosition += n;
      done += n;
    }
    return done;
  }
  if (fSource.Seek(fPosition, luSeekBegin) != fPosition) return done;
  fBufferStart = fPosition;
  // A negative result counts as 0 bytes, so the caller sees a short read.
  fBufferLength = std::max<int64_t>(fSource.Read(fBuffer.data(), size), 0);
  const int64_t n = std::min(count - done, fBufferLength);
  std::memcpy(out + done, fBuffer.data(), static_cast<size_t>(n));
  fPosition += n;
  return done + n;
}

int64_t TLuBufferedReadStream::Write(const void*, int64_t) { throw ELuException("TLuBufferedReadStream cannot write"); }

int64_t TLuBufferedReadStream::Seek(int64_t offset, TLuSeekOrigin origin)
{
  int64_t base = 0;
  switch (origin) {
    case luSeekBegin: base = 0; break;
    case luSeekCurrent: base = fPosition; break;
    case luSeekEnd: base = Size(); break;
    default: return -1;
  }
  int64_t target = 0;
  // Only negative or overflowing targets are refused. A position past the end is accepted here
  // without asking the source.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  fPosition = target;
  return fPosition;
}

}  // namespace lumora
