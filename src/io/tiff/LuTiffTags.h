// Named TIFF tags (TIFF 6.0, the technical notes and the common private tags) and the
// compression schemes, listed once with what this library does with them.
#pragma once

#include <cstdint>

#include "io/tiff/LuTiffParams.h"

namespace lumora {

enum : int {
  luTagNewSubfileType = 254,
  luTagImageWidth = 256,
  luTagImageLength = 257,
  luTagBitsPerSample = 258,
  luTagCompression = 259,
  luTagPhotometric = 262,
  luTagFillOrder = 266,
  luTagDocumentName = 269,
  luTagImageDescription = 270,
  luTagMake = 271,
  luTagModel = 272,
  luTagStripOffsets = 273,
  luTagOrientation = 274,
  luTagSamplesPerPixel = 277,
  luTagRowsPerStrip = 278,
  luTagStripByteCounts = 279,
  luTagXResolution = 282,
  luTagYResolution = 283,
  luTagPlanarConfig = 284,
  luTagPageName = 285,
  luTagXPosition = 286,
  luTagYPosition = 287,
  luTagT4Options = 292,
  luTagT6Options = 293,
  luTagResolutionUnit = 296,
  luTagPageNumber = 297,
  luTagSoftware = 305,
  luTagDateTime = 306,
  luTagPredictor = 317,
  luTagColorMap = 320,
  luTagTileWidth = 322,
  luTagTileLength = 323,
  luTagTileOffsets = 324,
  luTagTileByteCounts = 325,
  luTagSubIFDs = 330,
  luTagExtraSamples = 338,
  luTagSampleFormat = 339,
  luTagJpegTables = 347,
  luTagJpegProc = 512,
  luTagJpegInterchangeFormat = 513,
  luTagJpegInterchangeFormatLength = 514,
  luTagJpegRestartInterval = 515,
  luTagJpegQTables = 519,
  luTagJpegDCTables = 520,
  luTagJpegACTables = 521,
  luTagYCbCrSubSampling = 530,
  luTagXmp = 700,
  luTagPhotoshopResources = 34377,
  luTagExifIFD = 34665,
  luTagIccProfile = 34675,
  luTagDateTimeOriginal = 36867,
  luTagLayerSource = 37724,
  luTagDngVersion = 50706,
  luTagTiffEPStandardID = 37398,
};

// Compression values of the Compression tag.
enum : int {
  luTiffCompNone = 1,
  luTiffCompHuffman = 2,
  luTiffCompGroup3 = 3,
  luTiffCompGroup4 = 4,
  luTiffCompLZW = 5,
  luTiffCompOldJpeg = 6,
  luTiffCompJpeg = 7,
  luTiffCompDeflate = 8,
  luTiffCompPackBits = 32773,
  luTiffCompZip = 32946,
  luTiffCompJpeg2000 = 34712,
  luTiffCompWebP = 50001,
};

struct TLuTiffCompressionInfo {
  int Code;      // the Compression tag value
  int Kind;      // its TIFF_CompressionKind (Group 3 with 2-D coding is lutcG3_2D)
  bool Decoded;  // strips and tiles of it are decoded by this library
};

// Every compression the reader knows; any other value is lutcUnknown.
inline constexpr TLuTiffCompressionInfo kLuTiffCompressions[] = {
    {luTiffCompNone, lutcNone, true},
    {luTiffCompHuffman, lutcHuffman, true},
    {luTiffCompGroup3, lutcG3, true},
    {luTiffCompGroup4, lutcG4, true},
    {luTiffCompLZW, lutcLZW, true},
    {luTiffCompOldJpeg, lutcOldJpeg, true},
    {luTiffCompJpeg, lutcJpeg, true},
    {luTiffCompPackBits, lutcPackBits, true},
    {luTiffCompZip, lutcZip, true},
    {luTiffCompDeflate, lutcDeflate, true},
    {luTiffCompJpeg2000, lutcJpeg2000, false},
    {luTiffCompWebP, lutcWebP, false},
};

inline const TLuTiffCompressionInfo* LuFindTiffCompression(int code)
{
  for (const auto& c : kLuTiffCompressions)
    if (c.Code == code) return &c;
  return nullptr;
}

}  // namespace lumora
