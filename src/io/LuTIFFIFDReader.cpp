/*
 * Reads TIFF directories, in the classic and the BigTIFF layout, from a random-access source.
 * LuReadTIFFHeader supplies the byte order, layout and first offset; LoadDirectory then walks the
 * chain and fills fEntries, on which all tag lookups work. An entry keeps its value field as raw
 * bytes, and ValueLocation decides on each access whether they are the value or an offset to it.
 * Values stored elsewhere are read only on request, so the source must stay usable after loading.
 * Offsets, counts and sizes come from the file and are checked against the source size before use.
 */
#include "io/LuTIFFIFDReader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

namespace lumora {

namespace {

bool IsSigned(int type)
{
  return type == luTiffSByte || type == luTiffSShort || type == luTiffSLong || type == luTiffSLong8;
}

// Double to integer without the undefined cases (not finite, out of range).
int64_t SaturatingTrunc(double v)
{
  if (!std::isfinite(v)) return 0;
  // The bounds lie just inside plus and minus 2^63, beyond which the cast would be undefined. The
  // largest int64_t has no exact double, so it cannot serve as the limit itself.
  if (v >= 9.2233720368547748e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2233720368547748e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

bool TLuTIFFMemorySource::ReadAt(int64_t position, void* dest, size_t count)
{
  // Subtracting from the size, once the position is known to be within it, avoids the overflow
  // that position + count could cause. Zero bytes at the very end succeed.
  if (position < 0 || static_cast<uint64_t>(position) > fSize || count > fSize - static_cast<size_t>(position))
    return false;
  if (count) std::memcpy(dest, fData + position, count);
  return true;
}

// Reads the header at base; the offsets in it are relative to base. The bytes 49 49 2A 00 08 00 00
// 00 give little-endian, classic layout and FirstOffset 8. On false the header may be partly
// filled.
bool LuReadTIFFHeader(TLuTIFFSource& source, int64_t base, TLuTIFFHeader& header)
{
  uint8_t h[16];
  if (base < 0 || !source.ReadAt(base, h, 8)) return false;
  if (h[0] == 'I' && h[1] == 'I')
    header.LittleEndian = true;
  else if (h[0] == 'M' && h[1] == 'M')
    header.LittleEndian = false;
  else
    return false;
  auto u16 = [&](const uint8_t* p) {
    return header.LittleEndian ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
  };
  auto un = [&](const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(p[header.LittleEndian ? i : n - 1 - i]) << (8 * i);
    return v;
  };
  // Only 43 selects BigTIFF; any other number is read as the classic layout.
  header.BigTiff = u16(h + 2) == 43;
  if (header.BigTiff) {
    // BigTIFF states its offset size, which must be 8, then a zero word; the 64-bit first offset
    // follows at byte 8.
    if (u16(h + 4) != 8 || u16(h + 6) != 0 || !source.ReadAt(base + 8, h + 8, 8)) return false;
    header.FirstOffset = un(h + 8, 8);
  } else {
    header.FirstOffset = un(h + 4, 4);
  }
  const uint64_t size = static_cast<uint64_t>(source.Size());
  // Tests base + FirstOffset < size without computing the sum, which could wrap. The first
  // comparison keeps the subtraction from going below zero.
  return header.FirstOffset != 0 && header.FirstOffset < size &&
         static_cast<uint64_t>(base) < size - header.FirstOffset;
}

TLuTIFFIFDReader::TLuTIFFIFDReader(TLuTIFFSource& source, bool littleEndian, int64_t base, bool bigTiff)
    : fSource(source), fLittleEndian(littleEndian), fBase(base < 0 ? 0 : base), fBigTiff(bigTiff)
{
}

int TLuTIFFIFDReader::ElementSize(int type)
{
  // Indexed by type number. A size of 0 marks a type that cannot be read, and ValueLocation
  // refuses it.
  static constexpr int sizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
  return type >= 0 && type <= 18 ? sizes[type] : 0;
}

// Assembles an unsigned number of up to 8 bytes in the file's byte order: 01 02 becomes 0x0201 in
// a little-endian file and 0x0102 in a big-endian one.
uint64_t TLuTIFFIFDReader::Decode(const uint8_t* p, int size) const
{
  uint64_t v = 0;
  for (int i = 0; i < size; ++i) v |= uint64_t(p[fLittleEndian ? i : size - 1 - i]) << (8 * i);
  return v;
}

// Size must not exceed the 8-byte buffer. Value is left unchanged on failure.
bool TLuTIFFIFDReader::ReadUInt(int64_t position, int size, uint64_t& value) const
{
  uint8_t b[8];
  if (position < 0 || !fSource.ReadAt(position, b, static_cast<size_t>(size))) return false;
  value = Decode(b, size);
  return true;
}

// Walks the chain from firstOffset, loads the directory numbered index and goes on to the end, so
// that count receives the number of non-empty directories. An index that is not reached returns
// false with no entries, but the count is still set. If the wanted table itself cannot be read,
// the walk stops there.
bool TLuTIFFIFDReader::LoadDirectory(int index, int& count, uint64_t firstOffset)
{
  fEntries.clear();
  count = 0;
  const int64_t streamSize = fSource.Size();
  const int countSize = fBigTiff ? 8 : 2;
  const int offsetSize = fBigTiff ? 8 : 4;
  const int64_t entrySize = fBigTiff ? 20 : 12;
  // Absolute position of a relative offset, or -1 when it is not inside the source.
  auto position = [&](uint64_t offset) -> int64_t {
    if (offset >= static_cast<uint64_t>(streamSize) ||
        static_cast<uint64_t>(fBase) >= static_cast<uint64_t>(streamSize) - offset)
      return -1;
    return fBase + static_cast<int64_t>(offset);
  };

  // Every offset taken is remembered, so that no chain (including one of empty directories)
  // can lead back to a directory already read.
  std::unordered_set<uint64_t> visited{firstOffset};
  bool found = false;
  uint64_t offset = firstOffset;
  while (offset != 0) {
    const int64_t pos = position(offset);
    if (pos < 0) break;
    uint64_t entries = 0;
    if (!ReadUInt(pos, countSize, entries)) entries = 0;
    const int64_t after = pos + countSize;
    // An empty directory is not counted, but its link, directly after the entry count, is
    // followed. A count that could not be read is treated the same way.
    if (entries == 0) {
      uint64_t next = 0;
      if (!ReadUInt(after, offsetSize, next) || next == 0 || next == offset || !visited.insert(next).second) break;
      offset = next;
      continue;
    }
    // The limit bounds the table size computed next and the memory reserved for it. Directories
    // counted so far remain counted.
    if (entries > static_cast<uint64_t>(MaxEntryCount)) break;
    const int64_t tableBytes = static_cast<int64_t>(entries) * entrySize;
    if (count == index) {
      // Checked before allocating, so a false entry count cannot reserve more memory than the
      // source has bytes.
      if (after > streamSize || tableBytes > streamSize - after) return false;
      std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
      if (!fSource.ReadAt(after, table.data(), table.size())) return false;
      fEntries.resize(static_cast<size_t>(entries));
      for (uint64_t k = 0; k < entries; ++k) {
        const uint8_t* p = table.data() + k * entrySize;
        TLuTIFFEntry& e = fEntries[k];
        e.Tag = static_cast<uint16_t>(Decode(p, 2));
        e.Type = static_cast<uint16_t>(Decode(p + 2, 2));
        e.Count = Decode(p + 4, fBigTiff ? 8 : 4);
        std::memcpy(e.Field, p + (fBigTiff ? 12 : 8), static_cast<size_t>(InlineSize()));
      }
      found = true;
    }
    uint64_t next = 0;
    // The link follows the table. In a classic file with 3 entries at position 8, the entries
    // start at 10, take 36 bytes, and the link is at 46.
    const int64_t nextPos = after + tableBytes;
    if (nextPos < after || !ReadUInt(nextPos, offsetSize, next)) next = 0;
    // An offset below 8 would point into the header. A bad or repeated link just ends the chain,
    // so the directory read before it stays usable.
    if (next < 8 || position(next) < 0 || !visited.insert(next).second) next = 0;
    ++count;
    offset = next;
  }
  if (!found) fEntries.clear();
  return found;
}

// A linear search, so entries need not be sorted by tag; of duplicates the first wins.
int TLuTIFFIFDReader::FindTag(int tag) const
{
  for (size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i].Tag == tag) return static_cast<int>(i);
  return -1;
}

// Finds where an entry's value lies and how long it is. In a classic file two 16-bit values fill
// the 4-byte field and are inline, while three need 6 bytes and the field holds an offset. False
// means an unknown type, no elements or a range outside the source; position is -1 for inline
// values.
bool TLuTIFFIFDReader::ValueLocation(const TLuTIFFEntry& e, int64_t& position, uint64_t& bytes, bool& inlined) const
{
  const int size = ElementSize(e.Type);
  if (size == 0 || e.Count == 0 || e.Count > std::numeric_limits<uint64_t>::max() / size) return false;
  bytes = e.Count * size;
  inlined = bytes <= static_cast<uint64_t>(InlineSize());
  if (inlined) {
    position = -1;
    return true;
  }
  const uint64_t offset = Decode(e.Field, InlineSize());
  const uint64_t streamSize = static_cast<uint64_t>(fSource.Size());
  const uint64_t base = static_cast<uint64_t>(fBase);
  if (base > streamSize || offset > streamSize - base || bytes > streamSize - base - offset) return false;
  position = static_cast<int64_t>(base + offset);
  return true;
}

// Size must be the element size of the entry's type. The product i * size cannot overflow, because
// i is below Count and ValueLocation has checked Count * size.
bool TLuTIFFIFDReader::ReadElementBytes(const TLuTIFFEntry& e, uint64_t i, uint8_t* out, int size) const
{
  int64_t pos;
  uint64_t bytes;
  bool inlined;
  if (i >= e.Count || !ValueLocation(e, pos, bytes, inlined)) return false;
  if (inlined) {
    std::memcpy(out, e.Field + i * size, static_cast<size_t>(size));
    return true;
  }
  return fSource.ReadAt(pos + static_cast<int64_t>(i * size), out, static_cast<size_t>(size));
}

// Lets TagInteger and TagRational tell a missing value, which gets the default, from a stored 0;
// TagElement returns 0 for both.
bool TLuTIFFIFDReader::Readable(int position, uint64_t i) const
{
  if (position < 0 || position >= EntryCount()) return false;
  const TLuTIFFEntry& e = fEntries[static_cast<size_t>(position)];
  int64_t pos;
  uint64_t bytes;
  bool inlined;
  return i < e.Count && ValueLocation(e, pos, bytes, inlined);
}

uint64_t TLuTIFFIFDReader::TagElement(int position, uint64_t i) const
{
  if (position < 0 || position >= EntryCount()) return 0;
  const TLuTIFFEntry& e = fEntries[static_cast<size_t>(position)];
  const int size = ElementSize(e.Type);
  uint8_t b[8];
  if (size == 0 || !ReadElementBytes(e, i, b, size)) return 0;
  // Packs the numerator into the low and the denominator into the high 32 bits. Each half is
  // decoded alone, since the byte order applies to each 32-bit number.
  if (e.Type == luTiffRational || e.Type == luTiffSRational) return Decode(b, 4) | Decode(b + 4, 4) << 32;
  uint64_t v = Decode(b, size);
  if (IsSigned(e.Type) && size < 8) {
    const uint64_t sign = uint64_t(1) << (8 * size - 1);
    // Extends the sign to 64 bits: for a 16-bit 0xFFFE the sign bit is 0x8000, all bits above the
    // low 16 are set, and the result reads as -2.
    if (v & sign) v |= ~((sign << 1) - 1);
  }
  return v;
}

int64_t TLuTIFFIFDReader::TagInteger(int tag, int64_t defaultValue, uint64_t i) const
{
  const int p = FindTag(tag);
  if (!Readable(p, i)) return defaultValue;
  const uint16_t type = fEntries[static_cast<size_t>(p)].Type;
  const uint64_t v = TagElement(p, i);
  switch (type) {
    case luTiffRational: {
      const uint32_t den = static_cast<uint32_t>(v >> 32);
      // A zero denominator counts as 1, so 300/0 gives 300. The division truncates: 7/2 gives 3.
      return static_cast<uint32_t>(v) / (den ? den : 1u);
    }
    case luTiffSRational: {
      const int64_t num = static_cast<int32_t>(static_cast<uint32_t>(v));
      const int64_t den = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
      // Done in 64 bits because the smallest 32-bit number divided by -1 does not fit in 32.
      return num / (den ? den : 1);
    }
    case luTiffFloat: {
      float f;
      const uint32_t bits = static_cast<uint32_t>(v);
      std::memcpy(&f, &bits, 4);
      return SaturatingTrunc(f);
    }
    case luTiffDouble: {
      double d;
      std::memcpy(&d, &v, 8);
      return SaturatingTrunc(d);
    }
    default: return static_cast<int64_t>(v);
  }
}

double TLuTIFFIFDReader::TagRational(int tag, double defaultValue, uint64_t i) const
{
  const int p = FindTag(tag);
  if (!Readable(p, i)) return defaultValue;
  const uint16_t type = fEntries[static_cast<size_t>(p)].Type;
  const uint64_t v = TagElement(p, i);
  switch (type) {
    case luTiffRational: {
      const uint32_t den = static_cast<uint32_t>(v >> 32);
      return static_cast<double>(static_cast<uint32_t>(v)) / (den ? den : 1u);
    }
    case luTiffSRational: {
      const int32_t den = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
      return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(v))) / (den ? den : 1);
    }
    case luTiffFloat: {
      float f;
      const uint32_t bits = static_cast<uint32_t>(v);
      std::memcpy(&f, &bits, 4);
      return f;
    }
    case luTiffDouble: {
      double d;
      std::memcpy(&d, &v, 8);
      return d;
    }
    // Signed types go through int64_t first; otherwise -2 would turn into a huge positive number.
    default: return IsSigned(type) ? static_cast<double>(static_cast<int64_t>(v)) : static_cast<double>(v);
  }
}

// Returns all elements of an integer tag with one read of the source instead of one per element.
// Rational and floating types give an empty list, as do missing or unreadable tags.
std::vector<uint64_t> TLuTIFFIFDReader::TagOffsets(int tag) const
{
  const int p = FindTag(tag);
  if (p < 0) return {};
  const TLuTIFFEntry& e = fEntries[static_cast<size_t>(p)];
  const int size = ElementSize(e.Type);
  if (size == 0 || e.Type == luTiffRational || e.Type == luTiffSRational || e.Type == luTiffFloat ||
      e.Type == luTiffDouble)
    return {};
  const std::vector<uint8_t> raw = TagBytes(tag);
  if (raw.empty()) return {};
  std::vector<uint64_t> out(raw.size() / size);
  for (size_t k = 0; k < out.size(); ++k) {
    uint64_t v = Decode(raw.data() + k * size, size);
    if (IsSigned(e.Type) && size < 8) {
      const uint64_t sign = uint64_t(1) << (8 * size - 1);
      if (v & sign) v |= ~((sign << 1) - 1);
    }
    out[k] = v;
  }
  return out;
}

// Returns the stored bytes without swapping them to the machine's order. An empty result stands
// for a missing tag as well as a failed read. The allocation is bounded, as ValueLocation has
// checked that the range fits in the source.
std::vector<uint8_t> TLuTIFFIFDReader::TagBytes(int tag) const
{
  const int p = FindTag(tag);
  if (p < 0) return {};
  const TLuTIFFEntry& e = fEntries[static_cast<size_t>(p)];
  int64_t pos;
  uint64_t bytes;
  bool inlined;
  if (!ValueLocation(e, pos, bytes, inlined)) return {};
  if (inlined) return std::vector<uint8_t>(e.Field, e.Field + bytes);
  std::vector<uint8_t> out(static_cast<size_t>(bytes));
  if (!fSource.ReadAt(pos, out.data(), out.size())) return {};
  return out;
}

std::string TLuTIFFIFDReader::TagText(int tag) const
{
  const std::vector<uint8_t> raw = TagBytes(tag);
  // Stops at the first zero byte, so only the first of several strings is returned, and text
  // without a terminator is taken whole.
  size_t n = 0;
  while (n < raw.size() && raw[n] != 0) ++n;
  return std::string(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(n));
}

std::u16string TLuTIFFIFDReader::TagWideText(int tag) const
{
  // Windows writes these tags as little-endian UTF-16 whatever the file's byte order.
  const std::vector<uint8_t> raw = TagBytes(tag);
  std::u16string out;
  // Takes whole pairs only and ignores an odd last byte. The bytes 41 00 42 00 00 00 give "AB".
  for (size_t k = 0; k + 1 < raw.size(); k += 2) {
    const char16_t c = static_cast<char16_t>(raw[k] | raw[k + 1] << 8);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

}  // namespace lumora
