// The TIFF fields of the load parameters. The parameter record TIOParams carries them as its
// TIFF section; the directory to read is the record's TIFF_ImageIndex (set with ImageIndex).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora {

// TIFF_CompressionKind values.
enum : int {
  lutcNone = 0,
  lutcHuffman = 1,
  lutcG3 = 2,
  lutcG3_2D = 3,
  lutcG4 = 4,
  lutcLZW = 5,
  lutcOldJpeg = 6,
  lutcJpeg = 7,
  lutcPackBits = 8,
  lutcZip = 9,
  lutcDeflate = 10,
  lutcJpeg2000 = 11,
  lutcWebP = 12,
  lutcUnknown = 13,
};

struct TLuTiffParams {
  int TIFF_CompressionKind = 0;
  int TIFF_ColorModel = 2;          // photometric 0..6 as stored, CIE L*a*b* as 7, anything else 0
  int TIFF_PlaneLayout = 1;         // 1 chunky, 2 separate planes
  int TIFF_SubDirectoryIndex = -1;  // input: read this SubIFDs entry of the directory instead
  int TIFF_TileToRead = -1;         // input: read only this tile of a tiled image
  int TIFF_SubfileKind = 0;
  std::string TIFF_DocumentTitle, TIFF_Description, TIFF_PageTitle;
  int TIFF_PageIndex = -1, TIFF_PageTotal = -1;
  int TIFF_OffsetX = 0, TIFF_OffsetY = 0;
  int TIFF_BitOrder = 1;
  bool TIFF_Is64Bit = false;
  bool TIFF_LittleEndian = true;
  bool TIFF_NormalizeFloat = true;  // input: stretch floating-point grey images to 0..1
  std::vector<uint8_t> TIFF_PhotoshopResources;
  std::vector<uint8_t> TIFF_LayerSource;
};

}  // namespace lumora
