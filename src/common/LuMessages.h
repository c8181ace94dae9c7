// The library's user-visible texts: the interface-word table (captions, hints, tool names;
// numbers 0..942), the error texts (codes 1..22) and the optional language library that
// translates interface words.
//
// All texts are UTF-8.
//
// The language library is a shared library named "liblulang.so". By default it is looked for in
// the program's own folder; the LanguageLibraryPath setting overrides that: a value ending in
// ".so" names the file itself, any other value names the folder that holds liblulang.so.
// A missing library is normal: lookups then use the built-in English texts. The library exports,
// with C linkage:
//
//   char*    LuMsgWord(int language, int number);  // a malloc'ed UTF-8 text, or NULL; the
//                                                  // caller frees it with free()
//   unsigned LuLangVersion(void);                  // (major << 16) | minor; 10.0 = 655360
//
// `language` is the TMsgLanguage value. A library whose version is below 10.0 (or that has no
// version export) or that lacks LuMsgWord is unloaded and not used.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/LuCommon.h"
#include "common/LuGlobalSettings.h"

namespace lumora {

// ---- Interface words --------------------------------------------------------------------

constexpr int LuMsgWordCount = 943;      // numbers 0..942
constexpr int LuWordAdjustColors = 668;  // caption of the colour-transfer operation

// The interface word `number` in the effective language. English comes from the built-in
// table; other languages ask the language library (if one is present), then a registered
// replacement word; finally every listener may change the text. A number outside 0..942 gives
// an empty text.
std::string LuMsgWord(int number);

// Registers a replacement word used instead of the library's answer when `language` is the
// effective language (replacement words are not consulted for English). A second registration
// of the same (language, number) replaces the first. False for a number outside 0..942 or for
// msSystem, which is never an effective language.
bool LuRegisterMsgWord(TMsgLanguage language, int number, std::string text);
// Removes the replacement word for (language, number); false if there was none.
bool LuUnregisterMsgWord(TMsgLanguage language, int number);

// A listener sees every looked-up word last and may change it. Listeners run in registration
// order.
using TLuMsgListener = std::function<void(int number, std::string& text)>;
using TLuMsgListenerId = uint64_t;
// Returns the id to unregister with (never 0); an empty callback is not registered and gives 0.
TLuMsgListenerId LuRegisterMsgListener(TLuMsgListener listener);
// False if the id is unknown (already removed or never registered).
bool LuUnregisterMsgListener(TLuMsgListenerId id);

// ---- Language ---------------------------------------------------------------------------

// The primary language of a POSIX locale name such as "de_DE.UTF-8", "zh_TW" or "sr_RS@latin":
// the language code decides, for Chinese the territory (CN/SG simplified, TW/HK/MO
// traditional). "C", "POSIX", an empty or unknown name give msEnglish. No supported-language
// filtering is applied here.
TMsgLanguage LuLocaleLanguage(std::string_view locale);

// The user's locale from the environment: the first non-empty of LC_ALL, LC_MESSAGES, LANG;
// empty when none is set.
std::string LuSystemLocale();

// The effective language for a setting: the setting itself unless it is msSystem, then the
// locale's language. The result is kept only for msEnglish, msItalian, msGerman, msSpanish,
// msFrench, msPortuguese, msDutch, msSwedish, msFinnish, msDanish, msHungarian, msSerbian,
// msNorwegian, msSlovenian, msSlovak and msUser (explicit settings included); any other
// language becomes msEnglish.
TMsgLanguage LuEffectiveLanguage(TMsgLanguage setting, std::string_view locale);
// The same for the global MsgLanguage setting and the environment's locale.
TMsgLanguage LuEffectiveLanguage();

// ---- Language library -------------------------------------------------------------------

// The file the language library is loaded from under the current LanguageLibraryPath setting.
std::string LuLanguageLibraryFile();

// Loads the language library if it is not loaded yet; true when it is available. Loading is
// tried once per location: a failed attempt is not repeated until LanguageLibraryPath names a
// different file, and a loaded library stays loaded. With `raiseError` a failure raises
// ELuException ("A library file (...) required for language support was not found" or
// "... is version a.b.c.d. Version 10.0.0.0 or newer is required.").
bool LuLoadLanguageLibrary(bool raiseError = false);

// The minimum version the language library must report, and the a.b.c.d form of a version
// number ((major << 16) | minor; the last two parts are always 0).
constexpr uint32_t LuLangMinVersion = 10u << 16;
std::string LuLangVersionText(uint32_t version);

// ---- Error texts ------------------------------------------------------------------------

enum TLuErrorCode : int {
  luerrRead = 1,
  luerrWrite = 2,
  luerrInvalidSize = 3,
  luerrInvalidSource = 4,
  luerrInvalidDestination = 5,
  luerrIndexOutOfBounds = 6,  // %d: the index
  luerrBitmapInvalid = 7,
  luerrBitmapUnavailable = 8,
  luerrImageLayersOnly = 9,
  luerrStreamCorrupt = 10,
  luerrGraphicsObject = 11,   // %d: the status
  luerrRepositionTable = 12,  // %d: the position
  luerrUnsupportedPixelFormat = 13,
  luerrVectUnavailable = 14,
  luerrPixelFormatNotSupported = 15,
  luerrDestNotView = 16,
  luerrSourceNotView = 17,
  luerrLayerTooLarge = 18,
  luerrMaxPointCount = 19,
  luerrInsufficientImages = 20,
  luerrPointCountAtLeast = 21,  // %d: the count that must be exceeded
  luerrPointCountExact = 22,    // %d: the expected count
};

// The error text for `code` with %d replaced by `value`; a code outside 1..22 gives
// "Unexpected Error (#value)".
std::string LuErrorText(int code, int64_t value = 0);

// The exception carrying LuErrorText(code, value), and a shorthand that throws it.
ELuException LuError(int code, int64_t value = 0);
[[noreturn]] void LuRaiseError(int code, int64_t value = 0);

}  // namespace lumora
