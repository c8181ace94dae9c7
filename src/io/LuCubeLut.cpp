#include "io/LuCubeLut.h"

#include <cmath>
#include <cstdio>

#include "io/LuImageSave.h"

namespace lumora {

namespace {

// V in fixed notation with nine significant digits: a float is one of the values within half
// a unit of its 24-bit mantissa, so nine digits of V = F / 255 always lead back to F.
void AppendValue(std::string& out, double v)
{
  char buf[64];
  if (v == 0 || !std::isfinite(v)) {
    out += '0';
    return;
  }
  const int decimals = std::max(0, 8 - static_cast<int>(std::floor(std::log10(std::fabs(v)))));
  int n = std::snprintf(buf, sizeof buf, "%.*f", std::min(decimals, 40), v);
  // Trailing zeros carry nothing.
  while (n > 1 && buf[n - 1] == '0') --n;
  if (n > 1 && buf[n - 1] == '.') --n;
  out.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string LuCubeLutText(const TransferParameters& params, const std::string& title)
{
  using namespace detail;
  const std::vector<float> cube = BuildColorCube(params, ComputeBlackPoint(params));
  std::string out;
  out.reserve(static_cast<size_t>(CubeFloats) * 13 + 256);
  std::string quoted = title;
  for (char& c : quoted)
    if (c == '"' || c == '\n' || c == '\r') c = '\'';
  out += "TITLE \"" + quoted + "\"\n";
  out += "LUT_3D_SIZE 33\n";
  out += "DOMAIN_MIN 0.0 0.0 0.0\n";
  out += "DOMAIN_MAX 1.0 1.0 1.0\n";
  for (int b = 0; b < CubeSize; ++b)
    for (int g = 0; g < CubeSize; ++g)
      for (int r = 0; r < CubeSize; ++r) {
        const float* node = cube.data() + r * CubeStrideR + g * CubeStrideG + b * CubeStrideB;
        for (int c = 0; c < 3; ++c) {
          if (c) out += ' ';
          AppendValue(out, static_cast<double>(node[c]) / 255.0);
        }
        out += '\n';
      }
  return out;
}

bool LuSaveCubeLut(const std::string& fileName, const TransferParameters& params, const std::string& title,
                   std::string& error)
{
  const std::string text = LuCubeLutText(params, title);
  return LuSaveFileAtomically(
      fileName,
      [&](TLuStream& out, std::string& why) {
        if (out.Write(text.data(), static_cast<int64_t>(text.size())) == static_cast<int64_t>(text.size())) return true;
        why = "write error";
        return false;
      },
      error);
}

}  // namespace lumora
