// TLuFileBuffer: a temporary file that backs a raster too large for memory. Bytes are reached
// through mapped windows: private buffers read from the file when mapped (if the access includes
// read) and written back when released (if it includes write).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora {

class TLuFileBuffer {
public:
  // Creates a new file Directory + Prefix + "-XXXXXXXX.tmp" (eight upper-case hex digits of a
  // random number below 2^31, retried while the name is taken) of Size zero bytes, open for
  // reading and writing by this process only. The name is removed from the directory at once,
  // so the system deletes the file when it is closed, even after a crash. Directory "" means
  // the global temporary directory setting, else TMPDIR, else /tmp. Throws ELuException
  // "Unable to create <name>" on failure.
  TLuFileBuffer(const std::string& prefix, int64_t size, const std::string& directory = "");
  ~TLuFileBuffer();
  TLuFileBuffer(const TLuFileBuffer&) = delete;
  TLuFileBuffer& operator=(const TLuFileBuffer&) = delete;

  int64_t Size() const { return fSize; }
  const std::string& FileName() const { return fName; }

  // Plain transfers; false on an I/O error or a range outside the file.
  bool Read(int64_t offset, void* data, int64_t length) const;
  bool Write(int64_t offset, const void* data, int64_t length);

  // Maps a window of Length bytes at Offset with the access set (read 1, write 2). Returns the
  // window's buffer (zero-filled where not read), or nullptr for a bad range, a failed read or
  // when memory is short.
  uint8_t* MapWindow(int64_t offset, int64_t length, uint8_t access);
  // Releases a window by its buffer, writing it back when its access includes write. Returns
  // false when the write-back failed or the buffer is not a window of this file.
  bool ReleaseWindow(uint8_t* buffer);
  // Forgets every window without writing it back.
  void DiscardWindows() { fWindows.clear(); }
  size_t WindowCount() const { return fWindows.size(); }

  // Copies the whole content of Source (same size) in chunks of 1 MiB.
  bool CopyFrom(const TLuFileBuffer& source);

  // The folder new temporary files go to, with a trailing '/'.
  static std::string TempDirectory();

private:
  struct Window {
    int64_t offset;
    int64_t length;
    std::unique_ptr<uint8_t[]> buffer;
    uint8_t access;
  };
  bool InRange(int64_t offset, int64_t length) const
  {
    return offset >= 0 && length >= 0 && offset <= fSize && length <= fSize - offset;
  }

  int fFd = -1;
  int64_t fSize = 0;
  std::string fName;
  std::vector<Window> fWindows;
};

}  // namespace lumora
