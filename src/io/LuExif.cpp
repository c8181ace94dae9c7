/*
 * Parses an EXIF block as a small TIFF file held in memory. LuStoreExif calls LuParseExif, which
 * loads the main directory and, if it can, the Exif directory that it points to, then lets
 * LuReadExifFields gather the values from both.
 */
#include "io/LuExif.h"

#include <cstring>

#include "io/LuIOParams.h"
#include "io/LuTIFFIFDReader.h"

namespace lumora {

void LuReadExifFields(const TLuTIFFIFDReader& main, const TLuTIFFIFDReader* exif, TLuExifInfo& out)
{
  // Without an Exif directory sub is main itself, so the lookups below need no null check.
  const TLuTIFFIFDReader& sub = exif ? *exif : main;
  out.Present = true;
  out.Orientation = static_cast<int>(main.TagInteger(luTagOrientation, 1));
  out.XResolution = main.TagRational(luTagXResolution, 0);
  out.YResolution = main.TagRational(luTagYResolution, 0);
  out.ResolutionUnit = static_cast<int>(main.TagInteger(luTagResolutionUnit, 2));
  out.Make = main.TagText(luTagMake);
  if (out.Make.empty()) out.Make = sub.TagText(luTagMake);
  out.Model = main.TagText(luTagModel);
  if (out.Model.empty()) out.Model = sub.TagText(luTagModel);
  out.DateTime = main.TagText(luTagDateTime);
  out.DateTimeOriginal = sub.TagText(luTagDateTimeOriginal);
}

bool LuParseExif(const uint8_t* data, size_t size, TLuExifInfo& out)
{
  if (!data) return false;
  if (size >= 4 && std::memcmp(data, "Exif", 4) == 0) {
    data += 4;
    size -= 4;
    // Up to two zero bytes after the marker are skipped, because offsets in the data count from
    // the TIFF header that follows.
    for (int k = 0; k < 2 && size > 0 && data[0] == 0; ++k) {
      ++data;
      --size;
    }
  }
  TLuTIFFMemorySource source(data, size);
  TLuTIFFHeader header;
  if (!LuReadTIFFHeader(source, 0, header)) return false;
  TLuTIFFIFDReader main(source, header.LittleEndian, 0, header.BigTiff);
  int count = 0;
  if (!main.LoadDirectory(0, count, header.FirstOffset)) return false;

  TLuTIFFIFDReader exif(source, header.LittleEndian, 0, header.BigTiff);
  const int64_t exifOffset = main.TagInteger(luTagExifIFD, 0);
  int exifCount = 0;
  // A missing or unreadable Exif directory is no failure; the fields of the main one are still
  // delivered.
  const bool haveExif = exifOffset > 0 && exif.LoadDirectory(0, exifCount, static_cast<uint64_t>(exifOffset));

  TLuExifInfo parsed;
  LuReadExifFields(main, haveExif ? &exif : nullptr, parsed);
  out = std::move(parsed);
  return true;
}

bool LuStoreExif(TIOParams& params, const uint8_t* data, size_t size, TLuExifInfo* info)
{
  TLuExifInfo parsed;
  if (!LuParseExif(data, size, parsed)) return false;
  params.EXIF.HasData = true;
  params.EXIF.Orientation = parsed.Orientation;
  params.EXIF.XResolution = parsed.XResolution;
  params.EXIF.YResolution = parsed.YResolution;
  // Keeps the bytes as passed in, including any "Exif" prefix. Since parsing came first, a failure
  // leaves params untouched.
  params.EXIF.Raw.assign(data, data + size);
  if (info) *info = std::move(parsed);
  return true;
}

}  // namespace lumora
