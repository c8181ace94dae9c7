// libFuzzer target for the EXIF parser and the TIFF directory reader under it.
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "io/LuExif.h"
#include "io/LuTIFFIFDReader.h"

using namespace lumora;

namespace {
constexpr size_t kTypedTags = 64;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TLuExifInfo info;
  LuParseExif(data, size, info);
  // Every directory of the chain: each entry's first and last element by position, and every
  // typed access for the first kTypedTags distinct tags. The typed accessors search the entries
  // for their tag, so asking them for every entry would cost entries² steps; bounded this way
  // the work stays linear in the number of entries.
  TLuTIFFMemorySource source(data, size);
  TLuTIFFHeader header;
  if (!LuReadTIFFHeader(source, 0, header)) return 0;
  TLuTIFFIFDReader reader(source, header.LittleEndian, 0, header.BigTiff);
  int count = 0;
  for (int index = 0; index < 4 && reader.LoadDirectory(index, count, header.FirstOffset); ++index) {
    std::unordered_set<int> asked;
    for (int e = 0; e < reader.EntryCount(); ++e) {
      const TLuTIFFEntry& entry = reader.Entry(e);
      reader.TagElement(e, 0);
      if (entry.Count > 1) reader.TagElement(e, entry.Count - 1);
      const int tag = entry.Tag;
      if (asked.size() >= kTypedTags || !asked.insert(tag).second) continue;
      reader.TagInteger(tag, 0, 1);
      reader.TagRational(tag, 0);
      reader.TagOffsets(tag);
      reader.TagText(tag);
      reader.TagWideText(tag);
    }
  }
  return 0;
}
