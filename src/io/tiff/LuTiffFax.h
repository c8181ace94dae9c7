// CCITT fax decoding for TIFF strips: Modified Huffman (byte-aligned one-dimensional rows),
// Group 3 one- and two-dimensional rows with end-of-line codes, and Group 4 (two-dimensional
// rows, no end-of-line codes), after ITU-T T.4 and T.6.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora {

enum class TLuFaxCoding { ModifiedHuffman, Group3, Group4 };

// Decodes rows of Width pixels, one at a time, from the coded data of one strip or tile. Rows are
// written as packed bits, most significant first: 1 for white, 0 for black. Every run is bounded
// by the row width.
class TLuFaxDecoder {
public:
  // TwoDimensional: Group 3 rows may be coded against the previous row (T4Options bit 0).
  // ReverseBits: fill order 2, the first pixel in the low bit of each byte.
  TLuFaxDecoder(const uint8_t* data, size_t size, int width, TLuFaxCoding coding, bool twoDimensional,
                bool reverseBits);

  // Decodes the next row into Row (at least (Width + 7) / 8 bytes). False at a code that is not
  // valid or when the data ends inside the row; the row is then undefined.
  bool NextRow(uint8_t* row);

private:
  uint32_t Peek(int bits) const;
  void Skip(int bits) { fBit += size_t(bits); }
  bool AtEnd() const { return fBit >= fSize * 8; }
  // A run of the given colour (makeup codes summed with their terminating code); -1 for a code
  // that is not valid, -2 for an end-of-line code.
  int Run(bool black);
  bool SkipEndOfLine();
  bool Row1D();
  bool Row2D();
  void WriteRow(uint8_t* row) const;

  const uint8_t* fData;
  size_t fSize;
  size_t fBit = 0;
  int fWidth;
  TLuFaxCoding fCoding;
  bool fTwoDimensional;
  bool fReverse;
  // Changing elements (positions where the colour changes, starting with white to black) of the
  // reference row and of the row being decoded, each ended by the width.
  std::vector<int> fRef, fCur;
  int fRow = 0;
  bool fEndOfLines = true;  // Group 3 rows begin with end-of-line codes
};

}  // namespace lumora
