// libFuzzer target for the EXIF parser and the TIFF directory reader under it.
#include <cstddef>
#include <cstdint>

#include "io/tiff/LuExif.h"
#include "io/tiff/LuTIFFIFDReader.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TLuExifInfo info;
  LuParseExif(data, size, info);
  // Every directory of the chain, with every typed access on every entry.
  TLuTIFFMemorySource source(data, size);
  TLuTIFFHeader header;
  if (!LuReadTIFFHeader(source, 0, header)) return 0;
  TLuTIFFIFDReader reader(source, header.LittleEndian, 0, header.BigTiff);
  int count = 0;
  for (int index = 0; index < 4 && reader.LoadDirectory(index, count, header.FirstOffset); ++index)
    for (int e = 0; e < reader.EntryCount(); ++e) {
      const int tag = reader.Entry(e).Tag;
      reader.TagInteger(tag, 0, 1);
      reader.TagRational(tag, 0, 0);
      reader.TagOffsets(tag);
      reader.TagText(tag);
      reader.TagWideText(tag);
    }
  return 0;
}
