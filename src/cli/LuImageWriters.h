// Output of the command-line tool: the library's writers chosen by the file's extension (PNG,
// JPEG, TIFF, BMP) plus binary PPM and PAM, all saved atomically.
#pragma once

#include <string>

#include "io/LuImageSave.h"

namespace lumora {

class TLuBitmap;

// True when the tool can write files of FileName's extension (case-insensitive).
bool LuCanWriteImage(const std::string& fileName);
// The extensions the tool writes, for messages: ".png .jpg .jpeg ...".
std::string LuWritableExtensions();

// Writes Bitmap to FileName in the format of its extension; false with Error set when the
// extension names no format, the image is empty or the file cannot be written. An existing file
// is replaced only once the new one is complete.
bool LuWriteImage(TLuBitmap& bitmap, const std::string& fileName, const TLuSaveOptions& options, std::string& error);

}  // namespace lumora
