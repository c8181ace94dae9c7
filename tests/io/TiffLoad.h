// Decoding a TIFF for the reader tests: the outcome, the image and the parameters.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "io/tiff/LuTiffReader.h"

namespace tifftest {

struct Decoded {
  bool Ok = false;          // the abort flag stayed clear
  bool Incomplete = false;  // the parameters report a partial load
  lumora::TLuBitmap Bmp;
  lumora::TIOParams Params;
};

inline std::unique_ptr<Decoded> DecodeStream(lumora::TLuStream& s,
                                             const std::function<void(lumora::TIOParams&)>& setup = {})
{
  auto r = std::make_unique<Decoded>();
  if (setup) setup(r->Params);
  lumora::TProgressRec progress;
  int count = 0;
  lumora::DecodeTiff(s, r->Bmp, count, progress, r->Params);
  r->Ok = !progress.Aborted();
  r->Incomplete = r->Params.LoadIncomplete;
  return r;
}

inline std::unique_ptr<Decoded> DecodeFile(const std::vector<uint8_t>& file,
                                           const std::function<void(lumora::TIOParams&)>& setup = {})
{
  lumora::TLuMemoryStream s(file.data(), int64_t(file.size()));
  return DecodeStream(s, setup);
}

}  // namespace tifftest
