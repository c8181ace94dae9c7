/*
 * Decides whether an image of given sides and format may be allocated, and words the reason when
 * it may not. LuAllocateImage asks LuImageRefusal first and calls the bitmap's Allocate only when
 * the text comes back empty, so an empty string is the sign of acceptance throughout. The shared
 * budget from LuImageBudget can lower the free space that the check counts on.
 */
#include "io/LuImageSize.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "image/LuFileBuffer.h"

namespace lumora {

namespace {

std::string Size(int64_t width, int64_t height)
{
  return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

// A byte count for people: "1.5 GB", "640 MB", "12 KB", "80 bytes".
std::string Bytes(int64_t n)
{
  char text[32];
  // The unit is picked before rounding: 1610612736 gives "1.5 GB", while 1048575, one byte short
  // of a megabyte, gives "1024 KB".
  if (n >= (int64_t(1) << 30))
    std::snprintf(text, sizeof text, "%.1f GB", double(n) / double(int64_t(1) << 30));
  else if (n >= (int64_t(1) << 20))
    std::snprintf(text, sizeof text, "%.0f MB", double(n) / double(int64_t(1) << 20));
  else if (n >= 1024)
    std::snprintf(text, sizeof text, "%.0f KB", double(n) / 1024.0);
  else
    std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(n));
  return text;
}

std::string Folder(const std::string& dir)
{
  // A lone "/" is kept, since stripping it would leave no folder name in the message.
  return dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

}  // namespace

TLuImageBudget& LuImageBudget()
{
  // One instance serves the whole process, so a budget set through the reference holds for later
  // checks until it is changed again.
  static TLuImageBudget budget;
  return budget;
}

std::string LuTooLargeForFileRefusal(int64_t width, int64_t height)
{
  return "the image is too large for its file: " + Size(width, height) + " are more than the file's data can describe";
}

std::string LuImageRefusal(const TLuBitmap& bitmap, int64_t width, int64_t height, TLuPixelFormat format,
                           int64_t maxPixels)
{
  if (width <= 0 || height <= 0) return "the image has no pixels (" + Size(width, height) + ")";
  if (width > LuMaxImageSide || height > LuMaxImageSide)
    return "the image is too large: " + Size(width, height) + " (the size limit is " + std::to_string(LuMaxImageSide) +
           " pixels a side)";
  const int64_t pixels = width * height;
  // 4096 x 4096 is exactly LuFileBoundMinPixels and skips this test; 4097 x 4096 is held to
  // maxPixels when that is positive.
  if (maxPixels > 0 && pixels > LuFileBoundMinPixels && pixels > maxPixels)
    return LuTooLargeForFileRefusal(width, height);
  const int64_t bytes = LuRowLength(width, LuPixelFormatBits[format], bitmap.RowAlignment()) * height;
  if (bytes <= bitmap.FileStorageThreshold()) return {};
  // Beyond the memory budget the rows go to a temporary file: the folder must take it.
  const std::string dir = TLuFileBuffer::TempDirectory();
  const std::string need = Size(width, height) + " need " + Bytes(bytes) + " of temporary storage";
  // Creating a file in a folder takes both write and search permission on it.
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return "the image is too large for memory: " + need + ", but the temporary folder " + Folder(dir) +
           " is not writable";
  int64_t free = -1;
  struct statvfs fs {};
  // f_bavail counts the blocks open to unprivileged users in units of f_frsize: 1000 blocks of
  // 4096 are 4096000 bytes.
  if (statvfs(dir.c_str(), &fs) == 0) free = int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
  const int64_t budget = LuImageBudget().TemporaryBytes;
  // A budget can only lower a known free space, and stands alone when statvfs failed. With
  // neither, free stays -1 and the space test is skipped.
  if (budget >= 0) free = free < 0 ? budget : std::min(free, budget);
  if (free >= 0 && bytes > free)
    return "the image is too large for memory: " + need + ", but only " + Bytes(free) + " are free in " + Folder(dir);
  return {};
}

bool LuAllocateImage(TLuBitmap& bitmap, int64_t width, int64_t height, TLuPixelFormat format, TIOParams& params,
                     int64_t maxPixels)
{
  std::string refusal = LuImageRefusal(bitmap, width, height, format, maxPixels);
  if (refusal.empty()) {
    // Narrowing to int comes after the check has bounded both sides.
    if (bitmap.Allocate(static_cast<int>(width), static_cast<int>(height), format)) return true;
    const int64_t bytes = LuRowLength(width, LuPixelFormatBits[format], bitmap.RowAlignment()) * height;
    refusal = "not enough memory for the image: " + Size(width, height) + " need " + Bytes(bytes);
    if (bytes > bitmap.FileStorageThreshold())
      refusal += ", and its temporary file could not be created in " + Folder(TLuFileBuffer::TempDirectory());
  }
  // Set only on failure; a successful call leaves LoadRefusal as it was.
  params.LoadRefusal = refusal;
  return false;
}

}  // namespace lumora
