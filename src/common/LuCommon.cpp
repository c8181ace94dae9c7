/*
 * Puts an integer in place of the first %d of a text; later ones stay as they are.
 */
#include "common/LuCommon.h"

namespace lumora {

std::string LuFormatInt(const std::string& pattern, int64_t value)
{
  const auto pos = pattern.find("%d");
  if (pos == std::string::npos) return pattern;
  return pattern.substr(0, pos) + std::to_string(value) + pattern.substr(pos + 2);
}

}  // namespace lumora
