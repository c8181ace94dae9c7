// The CMYK colour-management engine interface. The library ships no engine: without one the
// plain CMYK formulas apply. An engine registered here is used by the CMYK single-pixel and
// row helpers while the global ColorManagement setting is on.
#pragma once

#include <cstdint>
#include <memory>

namespace lumora {

class TLuColorEngine {
public:
  virtual ~TLuColorEngine() = default;

  // Prepares the profiles and transforms (a CMYK profile, sRGB, both directions). Called at most
  // once per registered engine, on first use; false means the engine is not usable and the
  // plain formulas apply.
  virtual bool Initialize() = 0;

  // 16-bit transforms over Count pixels. CMYK channels are ink amounts (0 = no ink,
  // 65535 = full ink), four words per pixel in C, M, Y, K order; RGB channels are three words
  // per pixel in R, G, B order. Both may be called from several threads at once.
  virtual void CMYKToRGB16(const uint16_t* cmyk, uint16_t* rgb, int count) = 0;
  virtual void RGBToCMYK16(const uint16_t* rgb, uint16_t* cmyk, int count) = 0;
};

// Installs the process-wide engine (nullptr removes it). An engine replaced while another thread
// is converting stays alive until the process ends, so a running conversion never sees it freed.
void LuRegisterColorEngine(std::unique_ptr<TLuColorEngine> engine);

// The engine to use now: registered, successfully initialised, and colour management switched
// on in the global settings; nullptr otherwise.
TLuColorEngine* LuActiveColorEngine();

}  // namespace lumora
