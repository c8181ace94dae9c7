// The PNG fields of the load parameters. The parameter record TIOParams carries them as its
// PNG section; the header stands alone so that the record can include it.
#pragma once

#include <string>
#include <vector>

#include "image/LuPixelTypes.h"

namespace lumora {

struct TLuPngParams {
  bool PNG_IsInterlaced = false;
  // The file's bKGD colour; a load starts from the component's background and keeps it when
  // the file declares none.
  TRGB PNG_BackgroundColor{};
  // Keyword and text of every text chunk libpng reports, in two parallel lists.
  std::vector<std::string> PNG_TextKeywords;
  std::vector<std::string> PNG_TextContents;
};

}  // namespace lumora
