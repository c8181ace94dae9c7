// Process-wide settings that tune the library. Every setting a part of the library
// reads lives here with its default; add new ones here rather than elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/LuCommon.h"

namespace lumora {

// clang-format off
enum TMsgLanguage : uint8_t {
  msSystem, msEnglish, msItalian, msGerman, msSpanish, msFrench, msPortuguese, msGreek,
  msRussian, msDutch, msSwedish, msPolish, msJapanese, msCzech, msFinnish, msFarsi, msChinese,
  msChineseTraditional, msDanish, msTurkish, msKorean, msHungarian, msArabic, msSerbian,
  msNorwegian, msSlovenian, msSlovak, msUser
  // clang-format on
};

class TLuGlobalSettings {
public:
  // Gray from RGB: (GrayWeightR*R + GrayWeightG*G + GrayWeightB*B) div 100.
  int GrayWeightR = 21;
  int GrayWeightG = 71;
  int GrayWeightB = 8;

  // Unsupported-format diagnostic: 3 always raises, 2 raises under a debugger, other values ignore.
  int DiagnosticMode = 2;

  // Maximum threads of the row-parallel helper; <= 0 means "not configured".
  int MaxThreads = 0;

  // Raster storage: byte threshold above which a raster goes to a temporary file (-1 = derive
  // from the physical memory), whether a failed memory allocation may fall back to a file,
  // whether segmented memory may be used, and the folder for temporary files ("" = TMPDIR or /tmp).
  int64_t FileStorageThreshold = -1;
  bool FallBackToFileStorage = true;
  bool AllowSegmentedMemory = true;
  std::string TempDirectory;

  // Colour management for CMYK conversion (used only once an engine is plugged in) and for
  // input profiles found in image files.
  bool ColorManagement = true;
  bool EnableCMS = false;

  // Interface language and the folder (or file) of the optional language library.
  TMsgLanguage MsgLanguage = msSystem;
  std::string LanguageLibraryPath;

  // Loads: adjust non-square DPI automatically.
  bool AutoAdjustResolution = false;

  // Drawing: copy the back buffer to the window without stretching even on shallow displays.
  bool ForceBlockTransfer = false;

  // Slot for the input subsystem's format registry, which the settings object owns but the
  // common layer cannot name. The input subsystem creates it on first use.
  std::shared_ptr<TLuObject> FileFormats;
};

// The process-wide settings object.
TLuGlobalSettings& LuGlobalSettings();

// Gray value of an RGB triple with the global weights.
int LuGrayOf(int red, int green, int blue);

// True when the process runs under a debugger (tracer attached).
bool LuDebuggerAttached();

}  // namespace lumora
