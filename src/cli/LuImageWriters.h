// Writers of the command-line tool: 8-bit PNG (RGB, or RGBA when the image has alpha), binary
// PPM and PAM. They read any pixel format through its RGB meaning.
#pragma once

#include <string>

namespace lumora {

class TLuBitmap;

enum class TLuOutputKind { Png, Ppm, Pam };

// The output kind named by a file's extension (.png, .ppm, .pam; case-insensitive); false when
// the extension names none of them.
bool LuOutputKindForFile(const std::string& fileName, TLuOutputKind& kind);

// Writes Bitmap to FileName; false with Error set when the image is empty or the file cannot be
// written.
bool LuWriteImage(TLuBitmap& bitmap, const std::string& fileName, TLuOutputKind kind, std::string& error);

}  // namespace lumora
