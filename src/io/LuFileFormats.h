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

// Fixed numbers of the built-in formats (registry keys), of the video types, which live
// outside the registry, and of the other types the loading and detection rules name.
enum : int {
  luftNone = 0,
  luftTIFF = 1,
  luftGIF = 2,
  luftJPEG = 3,
  luftBMP = 5,
  luftIcon = 6,
  luftCursor = 7,
  luftPNG = 8,
  luftAVI = 15,
  luftCameraRaw = 20,
  luftWMV = 22,
  luftMPEG = 23,
  luftVector = 25,
  luftLayerFile = 26,  // loads into the layers themselves: no target is prepared
  luftVectorAlt = 27,
  luftSVG = 31,
  luftPlatformCodec = 99,
  luftFirstPlugIn = 4096,
  luftSVGPlugInOld = 4118,  // numbers an SVG plug-in registers under
  luftSVGPlugIn = 8214,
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

class TLumoraIO;
// A built-in reader's part of the component's shared load frame: decodes Stream into Target
// with the component's parameters and options. Failure sets the progress record's abort flag.
using TLuLoadFunction = void (*)(TLumoraIO& io, TLuStream& stream, TLuBitmap& target, TProgressRec& progress);

// One row per built-in format: its registry entry, its reader's load function and its writer.
// Rows are registered in this order; a new reader adds its row in the table's place for it.
struct TLuBuiltInFormat {
  int FileType;
  const char* FormatTitle;
  const char* Extensions;
  TLuLoadFunction Load;
  TLuSaveFunction Save = nullptr;  // the format's writer, when it has one
};
const std::vector<TLuBuiltInFormat>& LuBuiltInFormats();
// The row of FileType, or nullptr.
const TLuBuiltInFormat* LuBuiltInFormat(int fileType);

struct TLuFileFormatInfo {
  int FileType = 0;
  std::string FormatTitle;
  std::string Extensions;      // without dot, separated by ";" (may be empty)
  bool BuiltIn = false;        // read by the built-in reader chosen by FileType
  TLuReadRoutine ReadRoutine;  // for built-in formats it runs the built-in load frame
  TLuWriteRoutine WriteRoutine;
  TLuSaveFunction SaveFunction = nullptr;  // the built-in writer, when the format has one
  TLuContentTest ContentTest;              // built-in formats have none: the detector knows them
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
