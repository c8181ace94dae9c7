/*
 * Turns word numbers and error codes into user-visible texts. A word lookup starts from the
 * built-in English table, works out the effective language, lets the language library and then a
 * registered replacement override the text, and ends with the listeners. Two function-local
 * singletons hold the shared state, each with its own mutex: the registry of replacements and
 * listeners, and the state of the loaded library. Foreign code, that is listeners and the
 * library's word function, is called with neither mutex held. Error texts take a separate,
 * untranslated path from a fixed table into ELuException.
 */
#include "common/LuMessages.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumora {

namespace {

// ---- Built-in interface words -------------------------------------------------------------

using TWordTable = std::array<std::string, LuMsgWordCount>;

// Filled on the first lookup; the words of the dialogs and tools this program does not carry
// stay empty.
const TWordTable& BuiltInWords()
{
  static TWordTable table;
  static std::once_flag filled;
  // Concurrent first callers wait here until the table is filled. Nothing writes to it afterwards,
  // so lookups read it without a lock.
  std::call_once(filled, [] {
    // Only the words this program shows have texts; the others stay empty.
    static const std::pair<int, const char*> words[] = {
        {57, "Colors"},
        {128, "File"},
        {129, "Mem"},
        {133, "All Image Files"},
        {134, "All Video Files"},
        {135, "All Files"},
        {142, "pixels"},
        {143, "frames"},
        {148, "Fit"},
        {179, "16M"},
        {LuWordAdjustColors, "Adjust Colors"},
        {758, "All Multi-Image Files"},
        {759, "All Layer Image Files"},
    };
    for (const auto& [number, text] : words) table[number] = text;
  });
  return table;
}

// ---- Replacement words and listeners ------------------------------------------------------

struct TReplacementWord {
  TMsgLanguage Language;
  int Number;
  std::string Text;
};

struct TListenerEntry {
  TLuMsgListenerId Id;
  // Shared ownership lets LuMsgWord copy the pointers under the lock and call them after releasing
  // it, even if the entry is erased in between.
  std::shared_ptr<const TLuMsgListener> Callback;
};

// Lock guards the other three members; each function that touches them takes it first.
struct TRegistry {
  std::mutex Lock;
  std::vector<TReplacementWord> Words;
  std::vector<TListenerEntry> Listeners;
  // Starts at 1 because 0 is the answer for a callback that was not registered.
  TLuMsgListenerId NextId = 1;
};

TRegistry& Registry()
{
  static TRegistry registry;
  return registry;
}

// Must pass before a number is used as an index into the word table, which does no bounds check of
// its own.
bool ValidNumber(int number) { return number >= 0 && number < LuMsgWordCount; }

// ---- Language library ---------------------------------------------------------------------

constexpr const char* kLibraryName = "liblulang.so";

using TLibWordFn = char* (*)(int language, int number);
using TLibVersionFn = unsigned (*)();

// Handle and Word are set together, after a library has passed its checks, so a non-null Handle
// implies a usable Word.
struct TLibraryState {
  std::mutex Lock;
  void* Handle = nullptr;  // stays open once loaded
  TLibWordFn Word = nullptr;
  bool Attempted = false;
  std::string AttemptedFile;  // the file of the last failed attempt
  std::string Failure;        // its error text
};

TLibraryState& Library()
{
  static TLibraryState state;
  return state;
}

// Replaces each %s of `pattern` in turn with the next argument.
std::string FormatStrings(std::string_view pattern, std::initializer_list<std::string_view> args)
{
  std::string out;
  auto arg = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Once the arguments run out, a further %s is copied literally. Inserted text is not scanned
    // again, so a file name containing %s comes through unchanged.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string NotFoundText(const std::string& file)
{
  return FormatStrings("A library file (%s) required for language support was not found", {file});
}

std::string ProgramFolder()
{
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink neither adds a terminator nor reports truncation, so a result that fills the whole
  // buffer is treated as possibly cut off and rejected.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return {};
  buffer.resize(static_cast<size_t>(n));
  const auto slash = buffer.rfind('/');
  if (slash == std::string::npos) return {};
  // Keeps the slash when the program sits in the root: "/app" gives "/", while "/opt/x/app" gives
  // "/opt/x".
  return buffer.substr(0, slash == 0 ? 1 : slash);
}

bool EndsWith(std::string_view s, std::string_view tail)
{
  // The size test has to come first, since the unsigned subtraction would wrap for a string
  // shorter than the tail.
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Opens and checks `file`; on success fills the state, on failure returns the error text.
std::string TryLoad(TLibraryState& state, const std::string& file)
{
  // A name without a slash would make dlopen search the system's library paths; only the
  // configured location is meant.
  if (file.find('/') == std::string::npos) return NotFoundText(file);
  // RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
  // library's symbols from satisfying those of libraries loaded afterwards.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return NotFoundText(file);

  // A library without a version export cannot claim to be new enough.
  const auto versionFn = reinterpret_cast<TLibVersionFn>(dlsym(handle, "LuLangVersion"));
  const uint32_t version = versionFn ? versionFn() : 0;
  if (version < LuLangMinVersion) {
    dlclose(handle);
    return FormatStrings("%s is version %s. Version %s or newer is required.",
                         {file, LuLangVersionText(version), LuLangVersionText(LuLangMinVersion)});
  }
  const auto wordFn = reinterpret_cast<TLibWordFn>(dlsym(handle, "LuMsgWord"));
  if (!wordFn) {
    dlclose(handle);
    return NotFoundText(file);
  }
  // The state is written after the last check, so each failure path leaves Handle null and the
  // caller can tell the outcome from it.
  state.Handle = handle;
  state.Word = wordFn;
  return {};
}

// The library's text for (language, number), or empty.
std::string LibraryWord(TMsgLanguage language, int number)
{
  // Has to run before the lock below is taken: it locks the same non-recursive mutex itself.
  if (!LuLoadLanguageLibrary(false)) return {};
  TLibWordFn word;
  {
    auto& state = Library();
    std::lock_guard guard(state.Lock);
    word = state.Word;
  }
  if (!word) return {};
  // Called without the lock, so several threads may be inside the library at once. The pointer
  // stays valid because a successfully loaded library is never closed.
  char* answer = word(static_cast<int>(language), number);
  if (!answer) return {};
  std::string text(answer);
  std::free(answer);
  return text;
}

// ---- Error texts --------------------------------------------------------------------------

constexpr std::array<const char*, 23> kErrorTexts = {
    nullptr,
    "Read Error",
    "Write Error",
    "Invalid Size",
    "Invalid Source",
    "Invalid Destination",
    "Index out of bounds (%d)",
    "Bitmap is invalid",
    "Bitmap is unavailable",
    "Method only supported for image layers",
    "File stream is corrupt",
    "Error creating GDI+ object (#%d)",
    "Unable to reposition table (%d)",
    "Unsupported pixel format",
    "LuVect is Unavailable",
    "Pixel format not supported for operation",
    "Dest not a TLumoraView",
    "Source not a TLumoraView",
    "Layer exceeds maximum size",
    "Maximum point count exceeded",
    "Insufficient images have been specified",
    "Invalid point count (Expected >%d)",
    "Invalid point count (Expected %d)",
};

}  // namespace

// ---- Interface words ----------------------------------------------------------------------

std::string LuMsgWord(int number)
{
  if (!ValidNumber(number)) return {};
  std::string text = BuiltInWords()[static_cast<size_t>(number)];

  const TMsgLanguage language = LuEffectiveLanguage();
  // English skips both the library and the replacement words, but still goes through the listeners
  // below.
  if (language != msEnglish) {
    std::string translated = LibraryWord(language, number);
    // An empty answer counts as "no translation" and leaves the English text in place.
    if (!translated.empty()) text = std::move(translated);
    auto& reg = Registry();
    std::lock_guard guard(reg.Lock);
    for (const auto& w : reg.Words) {
      // The first match is enough, since registration keeps one entry per pair. An empty
      // replacement text also wins here, unlike an empty library answer.
      if (w.Language == language && w.Number == number) {
        text = w.Text;
        break;
      }
    }
  }

  // Run the listeners outside the lock so that one may (un)register listeners or look up words.
  std::vector<std::shared_ptr<const TLuMsgListener>> listeners;
  {
    auto& reg = Registry();
    std::lock_guard guard(reg.Lock);
    listeners.reserve(reg.Listeners.size());
    for (const auto& l : reg.Listeners) listeners.push_back(l.Callback);
  }
  // Each listener receives the text as the previous one left it. One that another thread
  // unregisters after the copy was made can still be called this once.
  for (const auto& l : listeners) (*l)(number, text);
  return text;
}

bool LuRegisterMsgWord(TMsgLanguage language, int number, std::string text)
{
  // The upper bound rejects values cast from outside the enumeration.
  if (!ValidNumber(number) || language == msSystem || language > msUser) return false;
  auto& reg = Registry();
  std::lock_guard guard(reg.Lock);
  for (auto& w : reg.Words) {
    if (w.Language == language && w.Number == number) {
      w.Text = std::move(text);
      return true;
    }
  }
  reg.Words.push_back({language, number, std::move(text)});
  return true;
}

bool LuUnregisterMsgWord(TMsgLanguage language, int number)
{
  auto& reg = Registry();
  std::lock_guard guard(reg.Lock);
  const auto it = std::find_if(reg.Words.begin(), reg.Words.end(),
                               [&](const TReplacementWord& w) { return w.Language == language && w.Number == number; });
  if (it == reg.Words.end()) return false;
  reg.Words.erase(it);
  return true;
}

TLuMsgListenerId LuRegisterMsgListener(TLuMsgListener listener)
{
  if (!listener) return 0;
  auto& reg = Registry();
  std::lock_guard guard(reg.Lock);
  // Ids count upwards and are not handed out again after removal, so a stale id cannot remove
  // someone else's listener.
  const TLuMsgListenerId id = reg.NextId++;
  reg.Listeners.push_back({id, std::make_shared<const TLuMsgListener>(std::move(listener))});
  return id;
}

bool LuUnregisterMsgListener(TLuMsgListenerId id)
{
  auto& reg = Registry();
  std::lock_guard guard(reg.Lock);
  const auto it =
      std::find_if(reg.Listeners.begin(), reg.Listeners.end(), [&](const TListenerEntry& l) { return l.Id == id; });
  if (it == reg.Listeners.end()) return false;
  reg.Listeners.erase(it);
  return true;
}

// ---- Language -----------------------------------------------------------------------------

TMsgLanguage LuLocaleLanguage(std::string_view locale)
{
  // language[_territory][.codeset][@modifier]
  const auto end = locale.find_first_of(".@");
  // With no codeset or modifier, end is npos and the whole name is kept. "sr_RS@latin" becomes
  // "sr_RS", then language "sr" and territory "RS".
  const std::string_view name = locale.substr(0, end);
  const auto sep = name.find_first_of("_-");
  std::string lang(name.substr(0, sep));
  std::string territory(sep == std::string_view::npos ? std::string_view{} : name.substr(sep + 1));
  // The cast to unsigned char matters because tolower is undefined for negative char values, which
  // bytes above 127 can be.
  for (auto& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : territory) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  if (lang == "zh") {
    if (territory == "TW" || territory == "HK" || territory == "MO") return msChineseTraditional;
    return msChinese;
  }
  static constexpr std::pair<const char*, TMsgLanguage> kLanguages[] = {
      {"ar", msArabic},    {"cs", msCzech},   {"da", msDanish},     {"de", msGerman},    {"el", msGreek},
      {"es", msSpanish},   {"fi", msFinnish}, {"fr", msFrench},     {"hu", msHungarian}, {"it", msItalian},
      {"ja", msJapanese},  {"ko", msKorean},  {"nl", msDutch},      {"nb", msNorwegian}, {"nn", msNorwegian},
      {"no", msNorwegian}, {"pl", msPolish},  {"pt", msPortuguese}, {"ru", msRussian},   {"sr", msSerbian},
      {"sk", msSlovak},    {"sv", msSwedish}, {"tr", msTurkish},    {"sl", msSlovenian}, {"fa", msFarsi},
  };
  for (const auto& [code, language] : kLanguages) {
    if (lang == code) return language;
  }
  return msEnglish;  // also "C", "POSIX" and unset
}

std::string LuSystemLocale()
{
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string is passed over like an unset one, so LC_ALL="" with
    // LANG="de_DE.UTF-8" yields the latter.
    if (value && *value) return value;
  }
  return {};
}

TMsgLanguage LuEffectiveLanguage(TMsgLanguage setting, std::string_view locale)
{
  // The filter below applies to both sources: locale "pl_PL" gives msPolish here and then
  // msEnglish, just as an explicit msPolish does.
  const TMsgLanguage language = setting == msSystem ? LuLocaleLanguage(locale) : setting;
  switch (language) {
    case msEnglish:
    case msItalian:
    case msGerman:
    case msSpanish:
    case msFrench:
    case msPortuguese:
    case msDutch:
    case msSwedish:
    case msFinnish:
    case msDanish:
    case msHungarian:
    case msSerbian:
    case msNorwegian:
    case msSlovenian:
    case msSlovak:
    case msUser: return language;
    default: return msEnglish;
  }
}

TMsgLanguage LuEffectiveLanguage()
{
  const TMsgLanguage setting = LuGlobalSettings().MsgLanguage;
  // An explicit setting never looks at the locale, so the environment is not read.
  if (setting != msSystem) return LuEffectiveLanguage(setting, {});
  return LuEffectiveLanguage(setting, LuSystemLocale());
}

// ---- Language library ---------------------------------------------------------------------

std::string LuLanguageLibraryFile()
{
  const std::string& location = LuGlobalSettings().LanguageLibraryPath;
  if (location.empty()) {
    const std::string folder = ProgramFolder();
    // The bare name has no slash, so TryLoad turns it down instead of letting dlopen search the
    // system paths.
    if (folder.empty()) return kLibraryName;
    return folder == "/" ? folder + kLibraryName : folder + "/" + kLibraryName;
  }
  if (EndsWith(location, ".so")) {
    // A bare file name gets "./" to pass TryLoad's slash test; it is then resolved against the
    // current directory.
    return location.find('/') == std::string::npos ? "./" + location : location;
  }
  return EndsWith(location, "/") ? location + kLibraryName : location + "/" + kLibraryName;
}

bool LuLoadLanguageLibrary(bool raiseError)
{
  auto& state = Library();
  // Held during the whole load, so a second thread waits and then finds the finished result
  // instead of loading again.
  std::lock_guard guard(state.Lock);
  // Once a library is loaded, later changes of LanguageLibraryPath have no effect.
  if (state.Handle) return true;
  const std::string file = LuLanguageLibraryFile();
  // Remembering the failure spares each word lookup another dlopen. Just the last file is
  // remembered, so switching to another location and back tries the first one again.
  if (!state.Attempted || file != state.AttemptedFile) {
    state.Attempted = true;
    state.AttemptedFile = file;
    state.Failure = TryLoad(state, file);
    if (state.Handle) return true;
  }
  // A remembered failure raises the stored text without touching the file again.
  if (raiseError) throw ELuException(state.Failure);
  return false;
}

std::string LuLangVersionText(uint32_t version)
{
  return std::to_string(version >> 16) + "." + std::to_string(version & 0xFFFFu) + ".0.0";
}

// ---- Error texts --------------------------------------------------------------------------

std::string LuErrorText(int code, int64_t value)
{
  // Starting at 1 keeps the null entry at index 0 from reaching the std::string parameter of
  // LuFormatInt.
  const char* pattern = code >= 1 && code < static_cast<int>(kErrorTexts.size())
                            ? kErrorTexts[static_cast<size_t>(code)]
                            : "Unexpected Error (#%d)";
  // Patterns without %d ignore the value. Code 6 with value 12 gives "Index out of bounds (12)".
  return LuFormatInt(pattern, value);
}

ELuException LuError(int code, int64_t value) { return ELuException(LuErrorText(code, value)); }

void LuRaiseError(int code, int64_t value) { throw LuError(code, value); }

}  // namespace lumora
