// Reading of TIFF image file directories (IFDs): the entry table of one directory of a chain and
// typed access to the entries' values. Used by the TIFF reader and by every reader that carries
// a TIFF structure inside its files (EXIF blocks of JPEG and PNG files).
//
// Both byte orders, the classic layout (12-byte entries, 4-byte value field) and the 64-bit
// layout (20-byte entries, 8-byte value field). Every offset is relative to a base position
// chosen by the caller. All reads are bounds-checked against the source: a value that lies
// outside it reads as absent, a directory chain that loops back is cut where it repeats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// Random-access bytes under a directory reader.
class TLuTIFFSource {
public:
  virtual ~TLuTIFFSource() = default;
  virtual int64_t Size() const = 0;
  // Reads exactly Count bytes at Position; false (and nothing promised about Dest) otherwise.
  virtual bool ReadAt(int64_t position, void* dest, size_t count) = 0;
};

// A source over bytes in memory (borrowed; they must outlive the source).
class TLuTIFFMemorySource : public TLuTIFFSource {
public:
  TLuTIFFMemorySource(const uint8_t* data, size_t size) : fData(data), fSize(size) {}
  int64_t Size() const override { return static_cast<int64_t>(fSize); }
  bool ReadAt(int64_t position, void* dest, size_t count) override;

private:
  const uint8_t* fData;
  size_t fSize;
};

// TIFF field types.
enum : uint16_t {
  luTiffByte = 1,
  luTiffAscii = 2,
  luTiffShort = 3,
  luTiffLong = 4,
  luTiffRational = 5,
  luTiffSByte = 6,
  luTiffUndefined = 7,
  luTiffSShort = 8,
  luTiffSLong = 9,
  luTiffSRational = 10,
  luTiffFloat = 11,
  luTiffDouble = 12,
  luTiffIFD = 13,
  luTiffLong8 = 16,
  luTiffSLong8 = 17,
  luTiffIFD8 = 18,
};

// One directory entry. Tag, type and count are in machine order; Field holds the value field as
// stored in the file (an inline value, or the offset of the value in the file's byte order).
struct TLuTIFFEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint64_t Count = 0;
  uint8_t Field[8] = {};
};

// The parsed 8-byte (classic) or 16-byte (64-bit) file header.
struct TLuTIFFHeader {
  bool LittleEndian = true;
  bool BigTiff = false;
  uint64_t FirstOffset = 0;
};

// Reads the header at Base. False when the byte order is neither "II" nor "MM", a 64-bit header
// is malformed, or the first directory offset is 0 or not inside the source.
bool LuReadTIFFHeader(TLuTIFFSource& source, int64_t base, TLuTIFFHeader& header);

class TLuTIFFIFDReader {
public:
  // Directories larger than this many entries are taken as garbage and end the chain.
  static constexpr int64_t MaxEntryCount = 107374182;

  TLuTIFFIFDReader(TLuTIFFSource& source, bool littleEndian, int64_t base, bool bigTiff = false);

  bool LittleEndian() const { return fLittleEndian; }
  bool BigTiff() const { return fBigTiff; }
  int64_t Base() const { return fBase; }
  int InlineSize() const { return fBigTiff ? 8 : 4; }

  // Reads the entries of directory Index (0-based) of the chain starting at FirstOffset and
  // counts the directories of the chain into Count. Directories without entries are skipped
  // and not counted; an offset seen before, below 8 or outside the source ends the chain.
  // False when directory Index is not in the chain or its entries run past the source.
  bool LoadDirectory(int index, int& count, uint64_t firstOffset);

  int EntryCount() const { return static_cast<int>(fEntries.size()); }
  const TLuTIFFEntry& Entry(int position) const { return fEntries[static_cast<size_t>(position)]; }

  // Position of the first entry with Tag, or -1.
  int FindTag(int tag) const;
  // Element I of the entry at Position as it is stored, widened to 64 bits: signed types are
  // sign-extended, a RATIONAL holds the numerator in its low and the denominator in its high
  // half, FLOAT and DOUBLE their bit patterns. 0 beyond the count or outside the source.
  uint64_t TagElement(int position, uint64_t i) const;
  // Element I of Tag as an integer: the truncated quotient for rational types, the truncated
  // value for floating-point ones; Default when the tag is absent, has no element I or its value
  // lies outside the source.
  int64_t TagInteger(int tag, int64_t defaultValue, uint64_t i = 0) const;
  // Element I of Tag as a double: numerator / denominator for rational types (a denominator of 0
  // counts as 1); Default when absent.
  double TagRational(int tag, double defaultValue, uint64_t i = 0) const;
  // Every element of an integer tag, widened; empty when absent or not inside the source.
  std::vector<uint64_t> TagOffsets(int tag) const;
  // The raw bytes of the value; empty when absent or not inside the source.
  std::vector<uint8_t> TagBytes(int tag) const;
  // An ASCII (or BYTE/UNDEFINED) value as text, up to its first zero byte.
  std::string TagText(int tag) const;
  // BYTE elements read in pairs as UTF-16 code units, up to the first zero unit. These tags
  // (the Windows title, comment, author, keywords and subject) are little-endian in every file.
  std::u16string TagWideText(int tag) const;

  // Size of one element of a field type; 0 for unknown types.
  static int ElementSize(int type);

private:
  // File position and size of an entry's value, when it lies inside the source.
  bool ValueLocation(const TLuTIFFEntry& e, int64_t& position, uint64_t& bytes, bool& inlined) const;
  bool Readable(int position, uint64_t i) const;
  bool ReadElementBytes(const TLuTIFFEntry& e, uint64_t i, uint8_t* out, int size) const;
  uint64_t Decode(const uint8_t* p, int size) const;
  bool ReadUInt(int64_t position, int size, uint64_t& value) const;

  TLuTIFFSource& fSource;
  bool fLittleEndian;
  int64_t fBase;
  bool fBigTiff;
  std::vector<TLuTIFFEntry> fEntries;
};

}  // namespace lumora
