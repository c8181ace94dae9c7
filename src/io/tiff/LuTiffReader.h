// The TIFF reader: parses the header and directories (classic and 64-bit, both byte orders),
// reads the strips or tiles of one directory, decompresses them (none, PackBits, LZW in both
// bit orders, Deflate, JPEG) and hands the decoded rows to the sample converters.
#pragma once

#include <cstdint>

#include "image/LuBitmap.h"
#include "io/LuIOParams.h"
#include "io/LuStream.h"

namespace lumora {

struct TLuTiffReadOptions {
  bool ThumbnailMode = false;  // refuse sides of 1025 or more, accept a zero size
  bool IgnoreAlpha = false;    // never fill an alpha channel
  bool PositionIsBase = true;  // offsets count from the stream's position at entry (else 0)
  bool InfoOnly = false;       // fill the parameters, decode no pixels
};

// Decodes directory Params.TIFF_ImageIndex (or the SubIFD TIFF_SubDirectoryIndex of it, or the
// single tile TIFF_TileToRead) into Bitmap and fills the TIFF fields of Params. Alpha samples go
// into the bitmap's alpha channel (before the stored orientation is applied, so that both turn
// together). ImageCount receives the number of directories of the main chain. Failure sets the
// progress record's abort flag; what was decoded stays. Layouts and compressions this reader
// does not decode fail the same way.
void DecodeTiff(TLuStream& stream, TLuBitmap& bitmap, int& imageCount, TProgressRec& progress, TIOParams& params,
                const TLuTiffReadOptions& options = {});

// The content test of format detection: a valid header whose first directory can be read and
// holds ImageWidth and ImageLength. The stream position is kept.
bool LuIsTiffStructure(TLuStream& stream);
// Whether the first directory marks a camera raw container (DNG version tag, a raw photometric
// value, or small preview sizes beside sub-directories and a raw-only tag). Position kept.
bool LuIsRawInTiff(TLuStream& stream);

}  // namespace lumora
