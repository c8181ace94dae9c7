// Where displayed pixel (x, y) comes from in a W x H image stored with EXIF/TIFF orientation O:
// the reference the orientation tests of the image operations and of the readers check against.
#pragma once

namespace lumora {

inline void SourceOf(int o, int w, int h, int x, int y, int& sx, int& sy)
{
  switch (o) {
    case 2: sx = w - 1 - x, sy = y; break;
    case 3: sx = w - 1 - x, sy = h - 1 - y; break;
    case 4: sx = x, sy = h - 1 - y; break;
    case 5: sx = y, sy = x; break;
    case 6: sx = y, sy = h - 1 - x; break;
    case 7: sx = w - 1 - y, sy = h - 1 - x; break;
    case 8: sx = w - 1 - y, sy = x; break;
    default: sx = x, sy = y; break;
  }
}

}  // namespace lumora
