/*
 * Holds the one settings object, built on first use, and two helpers: a weighted gray and a tracer
 * check.
 */
#include "common/LuGlobalSettings.h"

#include <fstream>
#include <string>

namespace lumora {

TLuGlobalSettings& LuGlobalSettings()
{
  static TLuGlobalSettings settings;
  return settings;
}

int LuGrayOf(int red, int green, int blue)
{
  const auto& s = LuGlobalSettings();
  // The default weights add up to 100, so white gives 25500 / 100 = 255.
  return (s.GrayWeightR * red + s.GrayWeightG * green + s.GrayWeightB * blue) / 100;
}

bool LuDebuggerAttached()
{
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
  }
  return false;
}

}  // namespace lumora
