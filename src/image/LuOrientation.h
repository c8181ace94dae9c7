// Geometric operations on a whole TLuBitmap: mirroring and quarter turns, for every pixel format.
// The alpha channel (and an lu32RGB image's alpha bytes) follows the pixels; the palette, the
// colour profile and the display settings are kept.
#pragma once

namespace lumora {

class TLuBitmap;

// Mirrors left-right in place. False for an empty bitmap.
bool LuMirrorHorizontal(TLuBitmap& bitmap);
// Mirrors top-bottom in place. False for an empty bitmap.
bool LuMirrorVertical(TLuBitmap& bitmap);
// Turns by 90 degrees clockwise (or anticlockwise); a W x H image becomes H x W. False for an
// empty bitmap or when the turned raster cannot be allocated (the bitmap is then unchanged).
bool LuRotate90(TLuBitmap& bitmap, bool clockwise);
// Turns by 180 degrees in place.
bool LuRotate180(TLuBitmap& bitmap);

// Brings an image stored with the camera orientation Orientation (1..8, the TIFF/EXIF
// convention) upright. 1 and unknown values leave it as it is; returns false only when a
// needed transformation failed.
bool LuApplyOrientation(TLuBitmap& bitmap, int orientation);

}  // namespace lumora
