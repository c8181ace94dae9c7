/*
 * Backs large data with an unlinked temporary file that lives as long as its descriptor. Callers
 * work on private heap copies of file ranges, and changes reach the file only when a window with
 * write access is released. Overlapping windows do not see each other's edits, and the last one
 * released wins. No lock guards the window list.
 */
#include "image/LuFileBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <new>
#include <random>

#include "common/LuCommon.h"
#include "common/LuGlobalSettings.h"

namespace lumora {

namespace {

constexpr int64_t kChunk = 1048576;

// Loops because pread may return fewer bytes than asked; reaching the end of the file early counts
// as failure.
bool PReadAll(int fd, int64_t offset, uint8_t* p, int64_t length)
{
  while (length > 0) {
    const ssize_t n = pread(fd, p, static_cast<size_t>(std::min<int64_t>(length, 1 << 30)), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    length -= n;
  }
  return true;
}

bool PWriteAll(int fd, int64_t offset, const uint8_t* p, int64_t length)
{
  while (length > 0) {
    const ssize_t n = pwrite(fd, p, static_cast<size_t>(std::min<int64_t>(length, 1 << 30)), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    offset += n;
    length -= n;
  }
  return true;
}

}  // namespace

std::string TLuFileBuffer::TempDirectory()
{
  std::string dir = LuGlobalSettings().TempDirectory;
  if (dir.empty()) {
    const char* env = std::getenv("TMPDIR");
    dir = (env && *env) ? env : "/tmp";
  }
  if (dir.back() != '/') dir += '/';
  return dir;
}

TLuFileBuffer::TLuFileBuffer(const std::string& prefix, int64_t size, const std::string& directory)
{
  const std::string dir = directory.empty() ? TempDirectory() : (directory.back() == '/' ? directory : directory + '/');
  std::random_device seed;
  std::mt19937 rng(seed());
  std::uniform_int_distribution<uint32_t> pick(0, 0x7FFFFFFF);
  // A name collision only happens by chance; a bounded number of tries keeps a directory that
  // refuses every name (or a broken random source) from hanging the allocation.
  constexpr int kNameAttempts = 1000;
  for (int attempt = 0; attempt < kNameAttempts && fFd < 0; ++attempt) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", pick(rng));
    fName = dir + prefix + "-" + hex + ".tmp";
    fFd = open(fName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // Only a taken name is worth another try; other errors end the loop at once.
    if (fFd < 0 && errno != EEXIST) break;
  }
  if (fFd < 0) throw ELuException("Unable to create " + fName);
  unlink(fName.c_str());
  // Reserve the space now: a disk that is too full must fail here, not when a row is written
  // back. File systems without preallocation get a sparse file of the same size.
  int rc = size > 0 ? posix_fallocate(fFd, 0, size) : 0;
  // posix_fallocate returns its error code while ftruncate sets errno, so rc takes the code from
  // either.
  if (rc == EINVAL || rc == EOPNOTSUPP) rc = ftruncate(fFd, size) == 0 ? 0 : errno;
  // The destructor does not run when a constructor throws, so the descriptor is closed here. A
  // negative size skipped the reservation and is rejected here too.
  if (rc != 0 || size < 0) {
    close(fFd);
    fFd = -1;
    throw ELuException("Unable to create " + fName);
  }
  fSize = size;
}

TLuFileBuffer::~TLuFileBuffer()
{
  // Windows still open are dropped without a write-back.
  fWindows.clear();
  if (fFd >= 0) close(fFd);
}

bool TLuFileBuffer::Read(int64_t offset, void* data, int64_t length) const
{
  if (!InRange(offset, length)) return false;
  return PReadAll(fFd, offset, static_cast<uint8_t*>(data), length);
}

bool TLuFileBuffer::Write(int64_t offset, const void* data, int64_t length)
{
  if (!InRange(offset, length)) return false;
  return PWriteAll(fFd, offset, static_cast<const uint8_t*>(data), length);
}

uint8_t* TLuFileBuffer::MapWindow(int64_t offset, int64_t length, uint8_t access)
{
  if (!InRange(offset, length) || length <= 0) return nullptr;
  Window w{offset, length, std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size_t(length)]()), access};
  if (!w.buffer) return nullptr;
  // Without read access the buffer stays zeroed, so a write-only window overwrites its whole range
  // on release, including bytes the caller never set.
  if ((access & 1) && !Read(offset, w.buffer.get(), length)) return nullptr;
  fWindows.push_back(std::move(w));
  // The pointer survives growth of the list, since moving a Window leaves its heap buffer in
  // place.
  return fWindows.back().buffer.get();
}

bool TLuFileBuffer::ReleaseWindow(uint8_t* buffer)
{
  for (auto it = fWindows.begin(); it != fWindows.end(); ++it) {
    if (it->buffer.get() != buffer) continue;
    const bool ok = !(it->access & 2) || Write(it->offset, buffer, it->length);
    // The window goes even when the write-back failed, so the buffer is freed and a second release
    // returns false.
    fWindows.erase(it);
    return ok;
  }
  return false;
}

// Copies file content only: edits in unreleased windows of the source are not included.
bool TLuFileBuffer::CopyFrom(const TLuFileBuffer& source)
{
  if (source.fSize != fSize) return false;
  std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[size_t(std::min(kChunk, std::max<int64_t>(fSize, 1)))]);
  if (!chunk) return false;
  for (int64_t pos = 0; pos < fSize; pos += kChunk) {
    // The last chunk may be short: 2621440 bytes go as 1048576, 1048576 and 524288.
    const int64_t n = std::min(kChunk, fSize - pos);
    if (!source.Read(pos, chunk.get(), n) || !Write(pos, chunk.get(), n)) return false;
  }
  return true;
}

}  // namespace lumora
