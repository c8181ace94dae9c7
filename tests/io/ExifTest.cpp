/*
 * Writes small TIFF structures into memory, in either byte order, and checks what the Exif parser
 * and the directory reader make of them. A test describes directories as TiffDir values,
 * TiffWriter::Build turns them into bytes, and the result goes to LuParseExif directly or through
 * a TLuTIFFMemorySource to a TLuTIFFIFDReader. Damaged input is made by cutting or patching the
 * built bytes, or by entries and next offsets that claim more than is there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/LuExif.h"
#include "io/LuTIFFIFDReader.h"

using namespace lumora;

namespace {

// A small TIFF structure writer: directories laid out one after another, each followed by its
// out-of-line values. A value may refer to the offset of another directory.
struct TiffEntry {
  uint16_t tag, type;
  // Written as given and not checked against data, so a test can claim far more elements than it
  // supplies.
  uint32_t count;
  std::vector<uint8_t> data;  // the value in machine order of elements, written per byte order
  int ifdRef = -1;            // when >= 0: a LONG holding the offset of that directory
};
struct TiffDir {
  std::vector<TiffEntry> entries;
  int next = -1;         // directory index of the next one, -1 for none
  int64_t rawNext = -1;  // when >= 0: this raw next offset instead
};

class TiffWriter {
public:
  explicit TiffWriter(bool le) : fLe(le) {}
  // Works in two passes: the first fixes where each directory starts, the second writes. An entry
  // or a next offset can therefore point forward to a directory not yet written. One directory
  // with a single inline entry takes 2 + 12 + 4 = 18 bytes, so the next one starts at 8 + 18 = 26.
  std::vector<uint8_t> Build(const std::vector<TiffDir>& dirs)
  {
    std::vector<uint32_t> at(dirs.size());
    uint32_t pos = 8;
    for (size_t d = 0; d < dirs.size(); ++d) {
      at[d] = pos;
      pos += 2 + 12 * uint32_t(dirs[d].entries.size()) + 4;
      // Values over 4 bytes go behind the table, rounded up to an even length: 5 bytes take 6, and
      // 6 stay 6. An entry with ifdRef has no data yet, but its LONG fits inline and needs no room
      // here.
      for (auto& e : dirs[d].entries)
        if (e.data.size() > 4) pos += uint32_t((e.data.size() + 1) & ~size_t(1));
    }
    // Sizing the buffer here is what lets Put write by position. The zero fill also supplies
    // padding and unused inline bytes, and clears what an earlier Build left.
    fOut.assign(pos, 0);
    fOut[0] = fOut[1] = fLe ? 'I' : 'M';
    Put(2, 42, 2);
    Put(4, dirs.empty() ? 0 : at[0], 4);
    for (size_t d = 0; d < dirs.size(); ++d) {
      uint32_t p = at[d];
      uint32_t data = p + 2 + 12 * uint32_t(dirs[d].entries.size()) + 4;
      Put(p, dirs[d].entries.size(), 2);
      p += 2;
      for (auto e : dirs[d].entries) {
        if (e.ifdRef >= 0) e.data = Elements(luTiffLong, {at[size_t(e.ifdRef)]});
        Put(p, e.tag, 2);
        Put(p + 2, e.type, 2);
        Put(p + 4, e.count, 4);
        // Inline values sit at the start of the 4-byte field in both orders: SHORT 6 in MM gives
        // 00 06 00 00.
        if (e.data.size() <= 4) {
          std::memcpy(&fOut[p + 8], e.data.data(), e.data.size());
        } else {
          Put(p + 8, data, 4);
          std::memcpy(&fOut[data], e.data.data(), e.data.size());
          data += uint32_t((e.data.size() + 1) & ~size_t(1));
        }
        p += 12;
      }
      const int64_t next = dirs[d].rawNext >= 0 ? dirs[d].rawNext : dirs[d].next >= 0 ? at[size_t(dirs[d].next)] : 0;
      Put(p, uint64_t(next), 4);
    }
    return fOut;
  }
  // Element bytes in the writer's byte order.
  std::vector<uint8_t> Elements(uint16_t type, std::vector<uint64_t> values) const
  {
    const int size = TLuTIFFIFDReader::ElementSize(type);
    std::vector<uint8_t> out;
    for (uint64_t v : values) {
      // A rational travels as one 64-bit number, numerator in the low half and denominator in the
      // high half; each half is put into byte order on its own.
      if (type == luTiffRational || type == luTiffSRational) {
        Append(out, v & 0xFFFFFFFF, 4);
        Append(out, v >> 32, 4);
      } else {
        Append(out, v, size);
      }
    }
    return out;
  }
  TiffEntry Short(uint16_t tag, std::vector<uint64_t> v) const
  {
    return {tag, luTiffShort, uint32_t(v.size()), Elements(luTiffShort, v)};
  }
  TiffEntry Long(uint16_t tag, std::vector<uint64_t> v) const
  {
    return {tag, luTiffLong, uint32_t(v.size()), Elements(luTiffLong, v)};
  }
  TiffEntry Rational(uint16_t tag, uint32_t num, uint32_t den) const
  {
    return {tag, luTiffRational, 1, Elements(luTiffRational, {uint64_t(den) << 32 | num})};
  }
  static TiffEntry Ascii(uint16_t tag, const std::string& s)
  {
    std::vector<uint8_t> d(s.begin(), s.end());
    d.push_back(0);
    return {tag, luTiffAscii, uint32_t(d.size()), d};
  }

private:
  void Append(std::vector<uint8_t>& out, uint64_t v, int size) const
  {
    // Takes the lowest byte first for II and the highest first for MM: 0x0102 in two bytes gives
    // 02 01 or 01 02. Bits above size are dropped.
    for (int i = 0; i < size; ++i) out.push_back(uint8_t(v >> (8 * (fLe ? i : size - 1 - i))));
  }
  void Put(size_t at, uint64_t v, int size)
  {
    for (int i = 0; i < size; ++i) fOut[at + i] = uint8_t(v >> (8 * (fLe ? i : size - 1 - i)));
  }
  bool fLe;
  std::vector<uint8_t> fOut;
};

// A camera block: main directory with orientation, resolution and make/model, and an EXIF
// sub-directory with the date taken.
std::vector<uint8_t> CameraBlock(bool le, bool exifMarker)
{
  TiffWriter w(le);
  TiffDir main;
  main.entries = {TiffWriter::Ascii(luTagMake, "Cam"),  // fits inline
                  TiffWriter::Ascii(luTagModel, "Model X-100"),
                  w.Short(luTagOrientation, {6}),
                  w.Rational(luTagXResolution, 600, 2),
                  w.Rational(luTagYResolution, 150, 1),
                  w.Short(luTagResolutionUnit, {3}),
                  TiffWriter::Ascii(luTagDateTime, "2024:01:02 03:04:05")};
  // The data stays empty; Build fills in the offset of directory 1, which must match the order of
  // the directories passed to it below.
  TiffEntry sub{luTagExifIFD, luTiffLong, 1, {}, 1};
  main.entries.push_back(sub);
  TiffDir exif;
  exif.entries = {TiffWriter::Ascii(luTagDateTimeOriginal, "2023:12:31 23:59:59")};
  auto block = w.Build({main, exif});
  // Offsets inside the block still count from the TIFF header, so with the marker in front the
  // parser has to add 6 to reach them.
  if (exifMarker) block.insert(block.begin(), {'E', 'x', 'i', 'f', 0, 0});
  return block;
}

TEST(Exif, BothByteOrdersGiveTheSameFields)
{
  for (bool le : {true, false})
    for (bool marker : {true, false}) {
      SCOPED_TRACE(std::string(le ? "II" : "MM") + (marker ? " with marker" : ""));
      const auto block = CameraBlock(le, marker);
      TLuExifInfo d;
      ASSERT_TRUE(LuParseExif(block.data(), block.size(), d));
      EXPECT_TRUE(d.Present);
      EXPECT_EQ(d.Orientation, 6);
      EXPECT_DOUBLE_EQ(d.XResolution, 300);
      EXPECT_DOUBLE_EQ(d.YResolution, 150);
      EXPECT_EQ(d.ResolutionUnit, 3);
      EXPECT_EQ(d.Make, "Cam");
      EXPECT_EQ(d.Model, "Model X-100");
      EXPECT_EQ(d.DateTime, "2024:01:02 03:04:05");
      EXPECT_EQ(d.DateTimeOriginal, "2023:12:31 23:59:59");
    }
}

TEST(Exif, EveryTruncationIsRefusedOrReadWithinBounds)
{
  // Cut the block at every length: nothing may be read past the end (the sanitizer build
  // checks), and a cut inside the main directory's table is refused.
  const auto block = CameraBlock(false, true);
  for (size_t n = 0; n < block.size(); ++n) {
    // A copy of exactly n bytes, so that a read past the cut leaves the allocation instead of
    // landing in the rest of the block.
    std::vector<uint8_t> cut(block.begin(), block.begin() + static_cast<ptrdiff_t>(n));
    TLuExifInfo d;
    const bool ok = LuParseExif(cut.data(), cut.size(), d);
    // 6 bytes of marker, 8 of header, 2 of entry count and 8 entries of 12 bytes make 112. From
    // there on the parser may accept the block, even with later values cut off.
    if (n < 6 + 8 + 2 + 8 * 12) {
      EXPECT_FALSE(ok) << n;
    }
    if (!ok) {
      EXPECT_FALSE(d.Present);
    }
  }
}

TEST(Exif, NotATiffStructureIsRefused)
{
  const uint8_t junk[] = {'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0};
  TLuExifInfo d;
  d.Orientation = 3;
  EXPECT_FALSE(LuParseExif(junk, sizeof junk, d));
  EXPECT_EQ(d.Orientation, 3);  // untouched
  EXPECT_FALSE(LuParseExif(nullptr, 0, d));
}

// count is the number of non-empty directories in the chain and is expected even when the one at
// index cannot be loaded.
struct ChainCase {
  const char* name;
  std::vector<TiffDir> dirs;
  int index;
  bool ok;
  int count;
};

TEST(TIFFIFDReader, ChainsAreCountedOnceAndCutWhereTheyLoop)
{
  TiffWriter w(true);
  auto dir = [&](int next) {
    TiffDir d;
    d.entries = {w.Short(256, {1})};
    d.next = next;
    return d;
  };
  TiffDir empty;  // no entries: skipped, not counted
  empty.next = 2;
  TiffDir emptyLoop;  // empty directories pointing at each other
  emptyLoop.next = 1;
  TiffDir emptyLoopBack;
  emptyLoopBack.next = 0;
  TiffDir badNext = dir(-1);
  badNext.rawNext = 0x7FFFFFF0;  // outside the file: the chain ends
  const std::vector<ChainCase> cases = {
      {"three pages, third asked", {dir(1), dir(2), dir(-1)}, 2, true, 3},
      {"three pages, fourth asked", {dir(1), dir(2), dir(-1)}, 3, false, 3},
      {"loop back to the first", {dir(1), dir(0)}, 0, true, 2},
      {"self loop", {dir(0)}, 1, false, 1},
      {"empty directory skipped", {dir(1), empty, dir(-1)}, 1, true, 2},
      {"empty directories in a loop", {emptyLoop, emptyLoopBack}, 0, false, 0},
      {"next offset outside", {badNext}, 0, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = w.Build(c.dirs);
    TLuTIFFMemorySource src(bytes.data(), bytes.size());
    TLuTIFFHeader h;
    ASSERT_TRUE(LuReadTIFFHeader(src, 0, h));
    TLuTIFFIFDReader r(src, h.LittleEndian, 0);
    // Neither a valid count nor an expected one, so a count left unset shows.
    int count = -1;
    EXPECT_EQ(r.LoadDirectory(c.index, count, h.FirstOffset), c.ok);
    EXPECT_EQ(count, c.count);
    // Each non-empty directory here has one entry; after a failed load none may remain.
    EXPECT_EQ(r.EntryCount(), c.ok ? 1 : 0);
  }
}

TEST(TIFFIFDReader, TypedAccessInBothByteOrders)
{
  for (bool le : {true, false}) {
    SCOPED_TRACE(le ? "II" : "MM");
    TiffWriter w(le);
    TiffDir d;
    // The tags are out of ascending order, so the lookups below must work in an unsorted
    // directory.
    d.entries = {
        w.Short(258, {8, 16, 65535}),                                                  // out of line
        TiffEntry{300, luTiffSShort, 2, w.Elements(luTiffSShort, {uint16_t(-5), 7})},  // inline, signed
        TiffEntry{301, luTiffSRational, 1, w.Elements(luTiffSRational, {uint64_t(uint32_t(4)) << 32 | uint32_t(-10)})},
        w.Rational(282, 7, 0),  // zero denominator
        w.Long(273, {100, 200, 300, 400}),
        TiffEntry{40091, luTiffByte, 6, {'H', 0, 'i', 0, 0, 0}},
        TiffEntry{302, luTiffLong, 0x40000000, w.Elements(luTiffLong, {8})},  // value far past the end
        TiffEntry{303, 99, 1, {1, 2, 3, 4}},                                  // unknown type
    };
    const auto bytes = w.Build({d});
    TLuTIFFMemorySource src(bytes.data(), bytes.size());
    TLuTIFFIFDReader r(src, le, 0);
    int count;
    ASSERT_TRUE(r.LoadDirectory(0, count, 8));
    EXPECT_EQ(r.TagInteger(258, -1, 2), 65535);
    EXPECT_EQ(r.TagInteger(258, -1, 3), -1);  // beyond the count
    EXPECT_EQ(r.TagInteger(999, 42), 42);     // absent
    EXPECT_EQ(r.TagInteger(300, 0, 0), -5);
    EXPECT_EQ(r.TagInteger(300, 0, 1), 7);
    EXPECT_DOUBLE_EQ(r.TagRational(301, 0), -2.5);
    // -10/4 is cut towards zero, not rounded down to -3.
    EXPECT_EQ(r.TagInteger(301, 0), -2);
    // With a denominator of 0 the numerator is returned instead of dividing.
    EXPECT_DOUBLE_EQ(r.TagRational(282, 0), 7);
    // The same argument order as TagInteger: default, then element.
    EXPECT_DOUBLE_EQ(r.TagRational(258, -1, 2), 65535);
    EXPECT_DOUBLE_EQ(r.TagRational(258, -1.5, 3), -1.5);
    EXPECT_DOUBLE_EQ(r.TagRational(999, 4.5), 4.5);
    EXPECT_EQ(r.TagOffsets(273), (std::vector<uint64_t>{100, 200, 300, 400}));
    // The text is low byte first in both passes, whatever the file's byte order, and the closing
    // zero is dropped.
    EXPECT_EQ(r.TagWideText(40091), u"Hi");
    // 0x40000000 elements of 4 bytes are 2^32 bytes; a 32-bit product would wrap to 0 and make the
    // value look inline.
    EXPECT_TRUE(r.TagOffsets(302).empty());
    EXPECT_TRUE(r.TagBytes(302).empty());
    EXPECT_EQ(r.TagInteger(302, -7, 5), -7);  // a value outside the source counts as absent
    EXPECT_TRUE(r.TagBytes(303).empty());
  }
}

TEST(TIFFIFDReader, EntriesPastTheEndFailTheDirectory)
{
  TiffWriter w(true);
  TiffDir d;
  d.entries = {w.Short(256, {1}), w.Short(257, {1})};
  auto bytes = w.Build({d});
  // The low byte of the entry count; 200 entries need 2400 bytes, while the file has 38.
  bytes[8] = 200;  // claims 200 entries
  TLuTIFFMemorySource src(bytes.data(), bytes.size());
  TLuTIFFIFDReader r(src, true, 0);
  int count;
  EXPECT_FALSE(r.LoadDirectory(0, count, 8));
  EXPECT_EQ(r.EntryCount(), 0);
}

TEST(TIFFIFDReader, SixtyFourBitLayout)
{
  // Header 43, entry count 1, one 20-byte entry ImageWidth LONG8 inline, next offset 0.
  std::vector<uint8_t> b = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
  const uint8_t dir[] = {1,    0,    0,    0,    0,    0, 0, 0,              // count
                         0,    1,    16,   0,    1,    0, 0, 0, 0, 0, 0, 0,  // tag 256, LONG8, count 1
                         0x44, 0x33, 0x22, 0x11, 0x01, 0, 0, 0,              // inline value
                         0,    0,    0,    0,    0,    0, 0, 0};             // next
  b.insert(b.end(), std::begin(dir), std::end(dir));
  TLuTIFFMemorySource src(b.data(), b.size());
  TLuTIFFHeader h;
  ASSERT_TRUE(LuReadTIFFHeader(src, 0, h));
  EXPECT_TRUE(h.BigTiff);
  TLuTIFFIFDReader r(src, h.LittleEndian, 0, h.BigTiff);
  int count;
  ASSERT_TRUE(r.LoadDirectory(0, count, h.FirstOffset));
  EXPECT_EQ(count, 1);
  // The value needs 33 bits, so reading only 4 bytes would give 0x11223344 instead.
  EXPECT_EQ(r.TagInteger(256, 0), 0x111223344);
}

}  // namespace
