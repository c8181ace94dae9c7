// Camera (EXIF) data: the fields the library keeps from an EXIF block, read through the TIFF
// directory reader. JPEG files carry the block in an APP1 marker, PNG files in an eXIf chunk or a
// raw-profile text chunk, TIFF files as their own directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/tiff/LuTiffTags.h"

namespace lumora {

class TIOParams;
class TLuTIFFIFDReader;

struct TLuExifInfo {
  bool Present = false;  // an EXIF block (or an EXIF directory) was read
  int Orientation = 1;   // 1..8 as stored (other values are kept but mean "as stored")
  double XResolution = 0, YResolution = 0;
  int ResolutionUnit = 2;  // 1 none, 2 inch, 3 centimetre
  std::string Make, Model;
  std::string DateTime;          // when the file was last changed
  std::string DateTimeOriginal;  // when the picture was taken

  void Clear() { *this = TLuExifInfo(); }
};

// Parses an EXIF block: a TIFF header and directories, optionally preceded by the "Exif" marker
// and its two zero bytes (as in a JPEG APP1 marker). Offsets are taken from the TIFF header. On
// success Data is replaced by what the block holds and Present is set; on failure Data is left
// as it was.
bool LuParseExif(const uint8_t* data, size_t size, TLuExifInfo& out);

// Takes the kept fields from a main directory and its EXIF sub-directory (may be null; then
// the main directory stands in for it). Camera make and model come from the EXIF directory when
// the main one lacks them.
void LuReadExifFields(const TLuTIFFIFDReader& main, const TLuTIFFIFDReader* exif, TLuExifInfo& out);

// Parses an EXIF block and, when it parses, stores it as the camera data of the parameters
// (the block itself, orientation and resolution). Returns whether it parsed; Info receives the
// parsed fields when given.
bool LuStoreExif(TIOParams& params, const uint8_t* data, size_t size, TLuExifInfo* info = nullptr);

}  // namespace lumora
