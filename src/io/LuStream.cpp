/*
 * Implements the seekable streams over files and memory and the windowed view used for content
 * detection. Each stream keeps its own logical position, and all Seek methods compute it through
 * SeekTarget, so they share the same rules for bad targets. Seeking touches no file or source; the
 * real repositioning waits for the next Read that needs it. Reads past the end return 0, while
 * opening a file and writing to a read-only stream report failure by exception.
 */
#include "io/LuStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/LuMessages.h"

namespace lumora {

namespace {

// Makes the name absolute for the error text. The normalization is purely lexical, so it also
// works for files that do not exist; if the absolute path cannot be found, the name is used as
// given.
std::string ExpandedFileName(const std::string& fileName)
{
  std::error_code ec;
  auto path = std::filesystem::absolute(std::filesystem::path(fileName), ec);
  return ec ? fileName : path.lexically_normal().string();
}

// New position for a seek, or -1 when negative or not representable.
int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TLuSeekOrigin origin)
{
  int64_t base = 0;
  switch (origin) {
    case luSeekBegin: base = 0; break;
    case luSeekCurrent: base = position; break;
    case luSeekEnd: base = size; break;
    default: return -1;
  }
  int64_t target = 0;
  // The checked addition catches sums beyond 64 bits, such as position 1 plus the largest offset.
  // From position 10 an offset of -11 gives -1 and is refused, while -10 gives 0.
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  return target;
}

}  // namespace

EFOpenError::EFOpenError(const std::string& fileName, int errorNumber)
    : ELuException("Cannot open file \"" + ExpandedFileName(fileName) + "\". " + std::strerror(errorNumber))
{
}

// ---- TLuStream -------------------------------------------------------------------------------

int64_t TLuStream::Write(const void*, int64_t) { LuRaiseError(luerrWrite); }

int64_t TLuStream::Remaining()
{
  const int64_t rest = Size() - Position();
  return rest > 0 ? rest : 0;
}

// ---- TLuFileStream ---------------------------------------------------------------------------

TLuFileStream::TLuFileStream(const std::string& fileName) : fFileName(fileName)
{
  fFile = std::fopen(fileName.c_str(), "rb");
  if (!fFile) throw EFOpenError(fileName, errno);
  struct stat st {};
  // fopen can succeed on a directory, so the type is checked on the open descriptor.
  if (fstat(fileno(fFile), &st) != 0 || !S_ISREG(st.st_mode)) {
    // The error number is taken before fclose, which may change errno. The file must be closed
    // here because a throwing constructor does not run the destructor.
    const int err = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    std::fclose(fFile);
    fFile = nullptr;
    throw EFOpenError(fileName, err);
  }
  fSize = static_cast<int64_t>(st.st_size);
}

TLuFileStream::~TLuFileStream()
{
  if (fFile) std::fclose(fFile);
}

int64_t TLuFileStream::Read(void* buffer, int64_t count)
{
  if (count <= 0 || fPosition >= fSize) return 0;
  // Seek only changed fPosition, so the FILE is moved here, and only if it is elsewhere.
  // Sequential reads thus keep the stdio buffer.
  if (fFilePosition != fPosition) {
    if (fseeko(fFile, static_cast<off_t>(fPosition), SEEK_SET) != 0) return 0;
    fFilePosition = fPosition;
  }
  // The count is capped by the size recorded at opening, so bytes appended to the file later are
  // not returned.
  const size_t n = std::fread(buffer, 1, static_cast<size_t>(std::min(count, fSize - fPosition)), fFile);
  fPosition += static_cast<int64_t>(n);
  fFilePosition = fPosition;
  return static_cast<int64_t>(n);
}

int64_t TLuFileStream::Seek(int64_t offset, TLuSeekOrigin origin)
{
  const int64_t target = SeekTarget(fPosition, fSize, offset, origin);
  if (target < 0) return -1;
  fPosition = target;
  return fPosition;
}

// ---- TLuMemoryStream -------------------------------------------------------------------------

int64_t TLuMemoryStream::Read(void* buffer, int64_t count)
{
  const int64_t size = Size();
  if (count <= 0 || fPosition >= size) return 0;
  const int64_t n = std::min(count, size - fPosition);
  std::memcpy(buffer, Data() + fPosition, static_cast<size_t>(n));
  fPosition += n;
  return n;
}

int64_t TLuMemoryStream::Write(const void* buffer, int64_t count)
{
  if (fIsBorrowed) LuRaiseError(luerrWrite);
  if (count <= 0) return 0;
  const auto end = static_cast<size_t>(fPosition + count);
  // Writing past the end grows the buffer and fills the gap with zeros: with 4 bytes and position
  // 10, writing 2 gives size 12 with bytes 4 to 9 zero.
  if (end > fOwn.size()) fOwn.resize(end);
  std::memcpy(fOwn.data() + fPosition, buffer, static_cast<size_t>(count));
  fPosition += count;
  return count;
}

int64_t TLuMemoryStream::Seek(int64_t offset, TLuSeekOrigin origin)
{
  const int64_t target = SeekTarget(fPosition, Size(), offset, origin);
  if (target < 0) return -1;
  fPosition = target;
  return fPosition;
}

// ---- TLuFormatCheckStream --------------------------------------------------------------------

TLuFormatCheckStream::TLuFormatCheckStream(TLuStream& source, int64_t windowSize)
    : fSource(source), fSize(source.Size()), fPosition(source.Position())
{
  fWindow.resize(static_cast<size_t>(std::max<int64_t>(windowSize, 1)));
}

int64_t TLuFormatCheckStream::Read(void* buffer, int64_t count)
{
  if (count <= 0) return 0;
  const auto windowSize = static_cast<int64_t>(fWindow.size());
  if (count > windowSize) {
    // A long read bypasses the window and leaves its cached bytes valid for later small reads.
    if (fSource.Seek(fPosition, luSeekBegin) < 0) return 0;
    const int64_t n = fSource.Read(buffer, count);
    fPosition += n;
    return n;
  }
  // The whole request must lie in the window. With 16384 bytes cached from 0, reading 8 at 16380
  // would end at 16388, so the window is refilled from 16380.
  const bool inside =
      fWindowLength > 0 && fPosition >= fWindowStart && fPosition + count <= fWindowStart + fWindowLength;
  if (!inside) {
    fWindowStart = fPosition;
    // Cleared first, so that a failed seek leaves an empty window instead of old bytes under a new
    // start.
    fWindowLength = 0;
    const int64_t want = std::min(windowSize, fSize - fPosition);
    if (want > 0 && fSource.Seek(fPosition, luSeekBegin) >= 0) fWindowLength = fSource.Read(fWindow.data(), want);
    ++fFills;
  }
  const int64_t available = fWindowStart + fWindowLength - fPosition;
  // Near the end the window is shorter than the request: at position 98 of 100, a read of 8
  // returns 2. The clamp also turns a negative length into 0.
  const int64_t n = std::clamp<int64_t>(std::min(count, available), 0, count);
  if (n > 0) std::memcpy(buffer, fWindow.data() + (fPosition - fWindowStart), static_cast<size_t>(n));
  fPosition += n;
  return n;
}

int64_t TLuFormatCheckStream::Write(const void*, int64_t) { throw ELuException("TLuFormatCheckStream cannot write"); }

int64_t TLuFormatCheckStream::Seek(int64_t offset, TLuSeekOrigin origin)
{
  // Only the view's position moves. The source stays where the last fill or long read left it, so
  // its owner must seek before reading it directly.
  const int64_t target = SeekTarget(fPosition, fSize, offset, origin);
  if (target < 0) return -1;
  fPosition = target;
  return fPosition;
}

// The user pointer must have been made from a TLuStream*, because the cast back from void* cannot
// adjust a pointer to a derived class. Exceptions are caught since they must not pass through C
// frames.
size_t LuReadStreamNoThrow(void* user, uint8_t* buffer, size_t count) noexcept
{
  try {
    const int64_t got = static_cast<TLuStream*>(user)->Read(buffer, static_cast<int64_t>(count));
    return got > 0 ? static_cast<size_t>(got) : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace lumora
