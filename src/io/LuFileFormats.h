// The registry of file formats this build can read, and the content detector that recognises
// a format from the first bytes of a stream or file.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/LuCommon.h"
#include "io/LuIOParams.h"
#include "io/LuStream.h"

namespace lumora {

// Fixed numbers of the built-in formats (registry keys) and of the video types, which live
// outside the registry.
enum : int {
  luftNone = 0,
  luftTIFF = 1,
  luftGIF = 2,
  luftJPEG = 3,
  luftBMP = 5,
  luftPNG = 8,
  luftAVI = 15,
  luftWMV = 22,
  luftMPEG = 23,
  luftFirstPlugIn = 4096,
};

// Reads (stream, target, parameters, progress, preview); failure sets the progress record's
// abort flag.
using TLuReadRoutine = std::function<void(TLuStream&, TLuBitmap&, TIOParams&, TProgressRec&, bool preview)>;
using TLuWriteRoutine = std::function<void(TLuStream&, TLuBitmap&, TIOParams&, TProgressRec&)>;
struct TLuSaveOptions;
// A built-in writer (see io/LuImageSave.h): encodes the image to the stream; false with Error
// set when it cannot.
using TLuSaveFunction = bool (*)(TLuStream& out, TLuBitmap& image, const TLuSaveOptions& options, std::string& error);
// True when the stream (at its current position, which it must restore) holds FileType.
using TLuContentTest = std::function<bool(TLuStream&, int fileType)>;
using TLuFrameCounter = std::function<int(TLuStream&)>;

struct TLuFileFormatInfo {
  int FileType = 0;
  std::string FormatTitle;
  std::string Extensions;  // without dot, separated by ";" (may be empty)
  bool BuiltIn = false;    // read by the built-in reader chosen by FileType
  TLuReadRoutine ReadRoutine;  // for built-in formats it runs the built-in load frame
  TLuWriteRoutine WriteRoutine;
  TLuSaveFunction SaveFunction = nullptr;  // the built-in writer, when the format has one
  TLuContentTest ContentTest;  // built-in formats have none: the detector knows them
  TLuFrameCounter FrameCounter;
};

// The ordered list of formats, owned by the global settings (FileFormats slot) and created
// there on first use. Order is registration order.
class TLuFileFormatList : public TLuObject {
public:
  // A copy of the current entries, in order (entries stay valid while held).
  std::vector<std::shared_ptr<const TLuFileFormatInfo>> Snapshot() const;
  std::shared_ptr<const TLuFileFormatInfo> Find(int fileType) const;
  void Add(std::unique_ptr<TLuFileFormatInfo> entry);
  bool Remove(int fileType);

private:
  mutable std::mutex fLock;
  std::vector<std::shared_ptr<const TLuFileFormatInfo>> fEntries;
};

TLuFileFormatList& LuFileFormats();

// The entry of FileType, or nothing (0 always gives nothing).
std::shared_ptr<const TLuFileFormatInfo> FormatInfoFor(int fileType);
// File type of an extension ("bmp", ".BMP"), or 0.
int FileTypeForExtension(const std::string& extension);
// Appends Entry; the registry takes ownership.
void AddFileFormat(std::unique_ptr<TLuFileFormatInfo> entry);
// Removes and frees the first entry of FileType; false when there is none.
bool RemoveFileFormat(int fileType);

// The extension of a file name with its dot (".bmp"), or empty.
std::string LuExtractFileExt(const std::string& fileName);

// Recognises the format of Stream from its content (at the current position, which is kept);
// 0 when nothing matches or a test fails. Only formats this build can read are reported.
int DetectStreamFormat(TLuStream& stream);
// The same for a file, read through a windowed stream; an open or read error gives 0.
// StrictCheck 1 requires the content to agree with the extension, 2 falls back to the
// extension when the content is not recognised.
int DetectFileFormat(const std::string& fileName, int strictCheck = 0);

}  // namespace lumora
