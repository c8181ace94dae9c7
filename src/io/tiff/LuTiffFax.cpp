/*
 * Decodes fax-coded data into rows of one bit per pixel, one row for each NextRow call. A row is
 * first held as the sorted positions where its colour changes: Row1D builds that list from run
 * lengths, Row2D from offsets to the changes of the row before. WriteRow then paints the list, and
 * a swap makes it the reference of the next row. The bit position and the reference carry over
 * between calls, so rows can be decoded only in order from the first.
 */
#include "io/tiff/LuTiffFax.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "io/tiff/LuTiffCodecs.h"

namespace lumora {

namespace {

// A code spelled as a string of 0 and 1 characters, so that its length, leading zeros included,
// travels with its value.
struct TCode {
  const char* Bits;
  int Run;
};

// ITU-T T.4 terminating codes (runs 0 to 63) and makeup codes (64 to 1728), by colour, and the
// makeup codes of 1792 to 2560 that both colours share.
// clang-format off
constexpr TCode kWhiteCodes[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

constexpr TCode kBlackCodes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},
    {"011", 4},            {"0011", 5},           {"0010", 6},           {"00011", 7},
    {"000101", 8},         {"000100", 9},         {"0000100", 10},       {"0000101", 11},
    {"0000111", 12},       {"00000100", 13},      {"00000111", 14},      {"000011000", 15},
    {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},
    {"00000010111", 24},   {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},
    {"000011001100", 28},  {"000011001101", 29},  {"000001101000", 30},  {"000001101001", 31},
    {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},  {"000011010011", 35},
    {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},
    {"000001010100", 44},  {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},
    {"000001100100", 48},  {"000001100101", 49},  {"000001010010", 50},  {"000001010011", 51},
    {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},  {"000000100111", 55},
    {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},
    {"0000001111", 64},    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// BuildTable adds these to both colours' tables. Being 64 or more, they make Run go on to a
// further code.
constexpr TCode kSharedMakeupCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};
// clang-format on

constexpr int kLookupBits = 13;  // the longest code
// Differs from the -1 of undecodable data so that Row1D can tell a short row from a bad one; a
// plain test for a negative run catches both.
constexpr int kEndOfLine = -2;

struct TEntry {
  int16_t Run = 0;
  uint8_t Length = 0;  // 0: no code starts with these bits
};

using TTable = std::array<TEntry, 1 << kLookupBits>;

// Enters a code at every index that begins with its bits, so one lookup of kLookupBits bits finds
// it whatever follows. Black "11" (run 2) has length 2 and value 3: first is 3 << 11 = 6144, count
// is 2048, and entries 6144 to 8191 get it.
void Add(TTable& table, const char* bits, int run)
{
  const int length = int(std::strlen(bits));
  unsigned code = 0;
  for (int k = 0; k < length; ++k) code = code << 1 | unsigned(bits[k] == '1');
  const unsigned first = code << (kLookupBits - length), count = 1u << (kLookupBits - length);
  for (unsigned k = 0; k < count; ++k) table[first + k] = TEntry{int16_t(run), uint8_t(length)};
}

TTable BuildTable(const TCode* codes, size_t n)
{
  TTable table{};
  for (size_t i = 0; i < n; ++i) Add(table, codes[i].Bits, codes[i].Run);
  for (const TCode& c : kSharedMakeupCodes) Add(table, c.Bits, c.Run);
  // Fills indices 2 and 3. Indices 0 and 1, which start with twelve zeros, stay without a code,
  // and Run handles them separately.
  Add(table, "000000000001", kEndOfLine);
  return table;
}

const TTable& WhiteTable()
{
  // Built on the first call and shared by all decoders afterwards; initialisation of a local
  // static is thread-safe.
  static const TTable table = BuildTable(kWhiteCodes, std::size(kWhiteCodes));
  return table;
}

const TTable& BlackTable()
{
  static const TTable table = BuildTable(kBlackCodes, std::size(kBlackCodes));
  return table;
}

// Two-dimensional mode codes (T.4 table 4).
enum class TMode { Pass, Horizontal, Vertical, EndOfLine, Invalid };

}  // namespace

TLuFaxDecoder::TLuFaxDecoder(const uint8_t* data, size_t size, int width, TLuFaxCoding coding, bool twoDimensional,
                             bool reverseBits)
    : fData(data), fSize(size), fWidth(std::max(width, 0)), fCoding(coding), fTwoDimensional(twoDimensional),
      fReverse(reverseBits)
{
  // The change lists can outgrow this reservation, since zero-length runs add entries too. The
  // reference starts empty, which Row2D reads as an all-white row.
  fRef.reserve(size_t(fWidth) + 4);
  fCur.reserve(size_t(fWidth) + 4);
}

// Returns the next bits without moving fBit, with zeros past the end of the data. Four bytes are
// loaded and up to 7 consumed bits shifted out, so at most 25 bits are valid; 0 is not allowed, as
// it would shift by 32. With fBit 10 and bits 3, loading starts at byte 1 and bits 10 to 12 come
// back.
uint32_t TLuFaxDecoder::Peek(int bits) const
{
  const size_t byte = fBit >> 3;
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    uint8_t b = byte + k < fSize ? fData[byte + k] : 0;
    if (fReverse) b = LuReverseBits(b);
    v = v << 8 | b;
  }
  return (v << (fBit & 7)) >> (32 - bits);
}

// Adds up makeup codes until a terminating code, below 64, ends the run: white 11011 then 00010101
// gives 64 + 36 = 100. Returns -1 for undecodable or exhausted data.
int TLuFaxDecoder::Run(bool black)
{
  const TTable& table = black ? BlackTable() : WhiteTable();
  int total = 0;
  for (;;) {
    const uint32_t bits = Peek(kLookupBits);
    const TEntry e = table[bits];
    // Twelve zeros inside the data are fill before an end of line; past its end they are not.
    if (e.Length == 0) return (bits >> 1) == 0 && fBit + 12 <= fSize * 8 ? kEndOfLine : -1;
    // The end-of-line code is left unread, so that SkipEndOfLine finds it at the start of the next
    // Group3 row.
    if (e.Run == kEndOfLine) return kEndOfLine;
    Skip(e.Length);
    // The code was completed with the zeros Peek supplies past the end, so it is not real data.
    if (fBit > fSize * 8) return -1;
    // Makeup codes may follow one another without limit; the cap stops the sum from growing with
    // them. It lies above the width, to which callers clip anyway.
    total = std::min(total + e.Run, fWidth + 2560);
    if (e.Run < 64) return total;
  }
}

// Takes eleven or more zeros and the 1 that ends them, so fill bits before the code go too.
// Without eleven zeros it returns false and consumes nothing.
bool TLuFaxDecoder::SkipEndOfLine()
{
  if (Peek(11) != 0) return false;
  while (!AtEnd() && Peek(1) == 0) Skip(1);
  Skip(1);
  return true;
}

// Records a change of colour at Position. Runs of length zero are kept as two changes at the same
// position: encoders code the next row against them.
static void AddChange(std::vector<int>& changes, int position, int width)
{
  // A change at the width is dropped, so a row ending in black has an odd count until its caller
  // closes it. At width 8, white 3 and black 5 give {3}, closed to {3, 8}.
  if (position < width) changes.push_back(position);
}

// Runs alternate from white, so even entries of fCur turn black and odd ones white. A row that
// starts black has a white run of 0 first, which keeps this parity.
bool TLuFaxDecoder::Row1D()
{
  fCur.clear();
  int a0 = 0;
  bool black = false;
  while (a0 < fWidth) {
    const int run = Run(black);
    if (run == kEndOfLine) break;  // a row cut short by an end of line: the rest is white
    if (run < 0) return false;
    a0 = std::min(a0 + run, fWidth);
    AddChange(fCur, a0, fWidth);
    black = !black;
  }
  // A row cut short while black ends with its colour change at the width.
  if (fCur.size() & 1) fCur.push_back(fWidth);
  return true;
}

// Codes the row against fRef: a0 is the position reached, b1 the first reference change right of
// it that turns away from the current colour, and b2 the one after. Widths appended to fRef don't
// last, as the list is cleared when it next serves as fCur.
bool TLuFaxDecoder::Row2D()
{
  fCur.clear();
  // The reference row's changes, ended by the width often enough for b1 and b2.
  fRef.push_back(fWidth), fRef.push_back(fWidth), fRef.push_back(fWidth);
  // Starting at -1 rather than 0 lets a reference change at column 0 count as lying to the right.
  int a0 = -1;  // an imaginary white pixel before the row
  bool black = false;
  // Kept between codes, but the search must also step back. With reference changes 8 and 10, b1 =
  // 10 and delta -3 put a0 at 7; the colour flips and 8 becomes the new b1.
  size_t j = 0;
  while (a0 < fWidth) {
    if (fBit > fSize * 8) return false;
    while (j > 0 && fRef[j - 1] > a0) --j;
    while (fRef[j] <= a0 && fRef[j] < fWidth) ++j;
    // Even entries turn black, so white needs an even j and black an odd one. This step and b2 are
    // why three widths are appended: an empty reference in black gives j = 1 and b2 at index 2.
    if ((j & 1) != (black ? 1u : 0u)) ++j;
    j = std::min(j, fRef.size() - 2);
    const int b1 = fRef[j], b2 = fRef[j + 1];

    // Seven bits hold the longest mode code. Shorter codes are tested first on their leading bits,
    // so 0110101 matches 011: delta 1, with only 3 bits consumed.
    const uint32_t bits = Peek(7);
    TMode mode = TMode::Invalid;
    int length = 0, delta = 0;
    if (bits >> 6 == 1)
      mode = TMode::Vertical, length = 1;
    else if (bits >> 4 == 3)
      mode = TMode::Vertical, length = 3, delta = 1;
    else if (bits >> 4 == 2)
      mode = TMode::Vertical, length = 3, delta = -1;
    else if (bits >> 4 == 1)
      mode = TMode::Horizontal, length = 3;
    else if (bits >> 3 == 1)
      mode = TMode::Pass, length = 4;
    else if (bits >> 1 == 3)
      mode = TMode::Vertical, length = 6, delta = 2;
    else if (bits >> 1 == 2)
      mode = TMode::Vertical, length = 6, delta = -2;
    else if (bits == 3)
      mode = TMode::Vertical, length = 7, delta = 3;
    else if (bits == 2)
      mode = TMode::Vertical, length = 7, delta = -3;
    else if (bits == 0)
      mode = TMode::EndOfLine;
    // 0000001: extensions (uncompressed mode) are not decoded.
    if (mode == TMode::Invalid) return false;
    if (mode == TMode::EndOfLine) {
      if (fCoding != TLuFaxCoding::Group3) return false;
      break;  // a row cut short by an end of line: the rest keeps the current colour
    }
    Skip(length);
    // The imaginary pixel at -1 has no width, so distances count from column 0.
    const int start = std::max(a0, 0);
    if (mode == TMode::Pass) {
      // No change is recorded and the colour stays, so the current run extends beyond b2.
      a0 = b2;
    } else if (mode == TMode::Horizontal) {
      // Two runs follow, the current colour then the other, so the colour is the same afterwards.
      // From start 0, runs 5 and 3 record changes 5 and 8 and set a0 to 8. An end of line here
      // fails the row.
      const int run1 = Run(black);
      if (run1 < 0) return false;
      const int run2 = Run(!black);
      if (run2 < 0) return false;
      const int a1 = std::min(start + run1, fWidth), a2 = std::min(a1 + run2, fWidth);
      AddChange(fCur, a1, fWidth);
      AddChange(fCur, a2, fWidth);
      a0 = a2;
    } else {
      const int a1 = b1 + delta;
      // Refusing a step back before start keeps fCur sorted, which the search in the next row and
      // WriteRow rely on.
      if (a1 < start || a1 > fWidth) return false;
      AddChange(fCur, a1, fWidth);
      a0 = a1;
      black = !black;
    }
  }
  if (fCur.size() & 1) fCur.push_back(fWidth);
  return true;
}

// White is 1 and black 0, with the leftmost pixel in the top bit. The row needs (width + 7) / 8
// bytes, and padding bits stay 1. Width 10 with changes {3, 8} gives 0xE0, 0xFF.
void TLuFaxDecoder::WriteRow(uint8_t* row) const
{
  const size_t bytes = (size_t(fWidth) + 7) / 8;
  std::memset(row, 0xFF, bytes);
  for (size_t k = 0; k + 1 < fCur.size(); k += 2)
    for (int x = fCur[k]; x < fCur[k + 1] && x < fWidth; ++x) row[x >> 3] &= uint8_t(~(0x80u >> (x & 7)));
}

// Returns false, leaving the caller's row unwritten, when the data ends or can't be decoded.
bool TLuFaxDecoder::NextRow(uint8_t* row)
{
  bool ok;
  switch (fCoding) {
    case TLuFaxCoding::ModifiedHuffman:
      ok = Row1D();
      // Rows of this coding start on byte boundaries: bit 13 moves to 16, while 16 stays.
      fBit = (fBit + 7) & ~size_t(7);
      break;
    case TLuFaxCoding::Group3: {
      // In a strip whose first row has no end-of-line code, one at the start of a later row
      // ends the data of that row: the row is white.
      const bool endOfLine = SkipEndOfLine();
      if (fRow == 0) fEndOfLines = endOfLine;
      if (endOfLine && !fEndOfLines) {
        ++fRow;
        // An empty list paints a white row and, after the swap, serves as a white reference.
        fCur.clear();
        WriteRow(row);
        fRef.swap(fCur);
        return true;
      }
      bool oneDimensional = true;
      if (fTwoDimensional) {
        // A tag bit precedes the row: 1 for run lengths, 0 for coding against the previous row.
        oneDimensional = Peek(1) == 1;
        Skip(1);
      }
      ok = oneDimensional ? Row1D() : Row2D();
      break;
    }
    default: ok = Row2D(); break;
  }
  if (!ok || fBit > fSize * 8) return false;
  ++fRow;
  WriteRow(row);
  // Must follow WriteRow, which reads fCur. Swapping reuses both buffers; the old reference left
  // in fCur is cleared before the next row is built.
  fRef.swap(fCur);
  return true;
}

}  // namespace lumora
