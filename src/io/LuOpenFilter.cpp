/*
 * Turns the registered file formats into the filter string of an open or save dialog and answers
 * questions about such strings. One TFilterBuilder serves one call: it walks the formats in order,
 * drops those the dialog cannot use, and gathers the separate entries and the combined pattern
 * list side by side. The index and extension functions parse a finished string back into entries,
 * so they rely on the description layout that AddFormat writes. The dialog itself is a
 * process-wide hook kept behind a mutex.
 */
#include "io/LuOpenFilter.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "common/LuMessages.h"
#include "io/LuFileFormats.h"

namespace lumora {

namespace {

// Preferred order of the formats in the list, and the layer formats.
constexpr int kPreferredOrder[] = {3,  8,  5,  1,  2,  28, 20, 26, 24, 31, 18, 17,
                                   13, 14, 33, 34, 35, 36, 37, 29, 9,  10, 6,  7};
constexpr int kLayerFormats[] = {18, 24, 26, 31};
// Vector formats, left out because this build has no vector component.
constexpr int kVectorFormats[] = {25, 27};
// Formats that can hold several frames, besides entries with a frame counter.
constexpr int kMultiFrameFormats[] = {1, 2, 6, 18, 19, 28};

constexpr int kWordAllImages = 133, kWordAllVideos = 134, kWordAllFiles = 135;
constexpr int kWordAllMultiImages = 758, kWordAllLayerImages = 759;

template <size_t N>
bool In(const int (&list)[N], int value)
{
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

std::string Lower(std::string s)
{
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char above 127 can be.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Keeps empty items, so "a||b" gives three items and "" gives one empty item. ParseFilter needs
// this to keep descriptions and patterns paired.
std::vector<std::string> Split(const std::string& s, char sep)
{
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t end = s.find(sep, start);
    items.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return items;
}

std::string Join(const std::vector<std::string>& items, size_t count = std::string::npos)
{
  std::string out;
  for (size_t i = 0; i < items.size() && i < count; ++i) {
    if (i) out += ';';
    out += items[i];
  }
  return out;
}

// A word of the message table, with its English text while the table does not carry it.
std::string Word(int number, const char* english)
{
  std::string w = LuMsgWord(number);
  return w.empty() ? english : w;
}

// How many of a format's patterns its description shows.
size_t ShownPatterns(int type)
{
  switch (type) {
    case 1:
    case 33: return 3;
    case 3:
    case 11:
    case 26:
    case 28:
    case 29: return 2;
    case 5: return 1;
    case 20: return 7;
    // Shows them all. The limit shortens only the description; the pattern half of the entry still
    // lists every pattern.
    default: return std::string::npos;
  }
}

// Formats that need an engine or external library besides their registry entry.
std::optional<bool> EngineUsable(int type, const TLuFileFormatInfo& entry)
{
  switch (type) {
    case 18:
    case 33:
    case 34: return false;  // no PDF, HEIF or WebP engine in this build
    case 36:
    case 37: return static_cast<bool>(entry.ReadRoutine);
    // No verdict here: AddFormat then decides by the entry's read or write routine.
    default: return std::nullopt;
  }
}

// Collects the parts of one filter string while Build runs. The order of the AddFormat calls is
// the order of the entries, and fAdded makes later passes skip what earlier ones placed.
class TFilterBuilder {
public:
  explicit TFilterBuilder(const TLuFilterOptions& o) : fOpt(o)
  {
    // Marking the vector formats as already added keeps them out of every pass, including the one
    // over the whole registry.
    for (int t : kVectorFormats) fAdded.insert(t);
  }

  std::string Build()
  {
    const int sf = fOpt.ShowFormats;
    // For value 5 this pass puts the layer formats first (26, 24, 31, 18 by the preferred order),
    // and the next passes append the rest without repeating them. For value 4 it is the only pass.
    if (sf == 4 || sf == 5)
      for (int t : kPreferredOrder)
        if (In(kLayerFormats, t)) AddFormat(t);
    if (sf == 0 || sf == 1 || sf == 3 || sf == 5)
      for (int t : kPreferredOrder) AddFormat(t);
    // Picks up registered formats that the preferred order does not name. For 6 and 7 no preferred
    // pass runs, so the registry's own order applies.
    if (sf == 0 || sf == 1 || sf == 3 || sf == 5 || sf == 6 || sf == 7)
      for (const auto& e : LuFileFormats().Snapshot()) AddFormat(e->FileType);
    if (sf == 0 || sf == 2 || sf == 3 || sf == 6) AddVideos();
    if (!fOpt.ExtendedFilters.empty()) {
      fE += "|" + fOpt.ExtendedFilters;
      if (fS) *fS += "|" + fOpt.ExtendedFilters;
      const auto items = Split(fOpt.ExtendedFilters, '|');
      // Odd items are the pattern halves. A half such as "*.a;*.b" goes in whole, which works
      // because Join also separates with ';'.
      for (size_t i = 1; i < items.size(); i += 2) fA.push_back(items[i]);
    }
    // A save dialog gets no combined or "All Files" entry. Entries in fE start with '|', so the
    // first character is cut; the empty case is separate because substr(1) throws on an empty
    // string.
    if (fOpt.SaveDialog) return fS ? *fS : fE.substr(fE.empty() ? 0 : 1);

    std::string head;
    if (sf != 3) {
      std::string word, summary;
      if (sf == 2) {
        word = Word(kWordAllVideos, "All Video Files");
        summary = Join(fA);
      } else {
        word = sf == 4                ? Word(kWordAllLayerImages, "All Layer Image Files")
               : (sf == 6 || sf == 7) ? Word(kWordAllMultiImages, "All Multi-Image Files")
                                      : Word(kWordAllImages, "All Image Files");
        // Names only the first five sample patterns, as the full list in fA would make the
        // description too long to read.
        summary = Join(fF, 5) + "...";
      }
      head = word + " (" + summary + ")|" + Join(fA) + "|";
    }
    const std::string allFiles = Word(kWordAllFiles, "All Files") + " (*.*)|*.*";
    // With a preselected format only its entry (plus any extended filters), the combined entry and
    // "All Files" are returned; the other formats in fE are left out.
    if (fS) return *fS + "|" + head + allFiles;
    return head + allFiles + fE;
  }

private:
  // Appends the entry of one format, or does nothing if the type is unregistered, already added,
  // without extensions or unusable for this dialog. The type is marked as added only after all
  // checks have passed.
  void AddFormat(int type)
  {
    const auto entry = FormatInfoFor(type);
    if (!entry || fAdded.count(type)) return;
    std::vector<std::string> suffixes;
    for (auto& s : Split(entry->Extensions, ';'))
      if (!s.empty()) suffixes.push_back(s);
    if (suffixes.empty()) return;
    if (auto engine = EngineUsable(type, *entry)) {
      if (!*engine) return;
    } else if (fOpt.SaveDialog ? !entry->WriteRoutine : (!entry->ReadRoutine || type == luftSVG)) {
      return;  // SVG has no component to open it with
    }
    if ((fOpt.ShowFormats == 6 || fOpt.ShowFormats == 7) && !entry->FrameCounter && !In(kMultiFrameFormats, type))
      return;
    fAdded.insert(type);
    std::vector<std::string> patterns;
    for (const auto& s : suffixes) {
      patterns.push_back("*." + Lower(s));
      // The size already counts the current pattern. With a limit of 2, a format with *.jpg,
      // *.jpeg and *.jpe gives the first two to the combined entry, while its own entry keeps all
      // three; a limit of 0 gives none.
      if (fOpt.MaxAllExtensions < 0 || patterns.size() <= static_cast<size_t>(fOpt.MaxAllExtensions))
        fA.push_back(patterns.back());
    }
    fF.push_back(patterns.front());
    const std::string text =
        "|" + entry->FormatTitle + " (" + Join(patterns, ShownPatterns(type)) + ")|" + Join(patterns);
    fE += text;
    if (type == fOpt.AutoSetFilterFileType) fS = text.substr(1);
  }

  void AddVideos()
  {
    struct TVideo {
      const char* Name;
      const char* Patterns;
      bool OpenOnly;
    };
    static constexpr TVideo videos[] = {
        {"AVI Video", "*.AVI", false},
        {"MPEG Video", "*.MPEG;*.MPG;*.MP4;*.MKV", true},
        {"Windows Media Video", "*.WMV", true},
    };
    for (const auto& v : videos) {
      // Leaves AVI as the one video type offered for saving.
      if (v.OpenOnly && fOpt.SaveDialog) continue;
      const std::string patterns = Lower(v.Patterns);
      fE += "|" + std::string(v.Name) + " (" + patterns + ")|" + patterns;
      for (const auto& p : Split(patterns, ';')) {
        fA.push_back(p);
        fF.push_back(p);
      }
    }
  }

  // Held by reference, so the options must outlive the builder; LuBuildFileFilter uses it within a
  // single expression.
  const TLuFilterOptions& fOpt;
  // Finished entries, each with a leading '|'.
  std::string fE;
  // fA holds the patterns of the combined entry, fF the samples for its description: one per image
  // format, but every pattern of a video type.
  std::vector<std::string> fA, fF;
  // The entry of AutoSetFilterFileType without the leading '|'; unset while that format has not
  // been added.
  std::optional<std::string> fS;
  std::set<int> fAdded;
};

struct TFilterEntry {
  std::string Description;
  std::vector<std::string> Patterns;  // lower-cased
};

// Splits a filter string into description and pattern pairs. A trailing description without
// patterns is dropped, but a pair with an empty pattern half stays, so that positions still match
// the dialog's 1-based index.
std::vector<TFilterEntry> ParseFilter(const std::string& filter)
{
  std::vector<TFilterEntry> entries;
  const auto items = Split(filter, '|');
  for (size_t i = 0; i + 1 < items.size(); i += 2) {
    TFilterEntry e;
    e.Description = items[i];
    for (auto& p : Split(items[i + 1], ';'))
      if (!p.empty()) e.Patterns.push_back(Lower(p));
    entries.push_back(std::move(e));
  }
  return entries;
}

// 1-based index of the entry whose description names the format of Type, or 0.
int EntryOfType(const std::vector<TFilterEntry>& entries, int type)
{
  const auto info = FormatInfoFor(type);
  if (!info) return 0;
  // Including " (" stops a title from matching a longer one that begins with the same words.
  const std::string prefix = info->FormatTitle + " (";
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Description.compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i) + 1;
  return 0;
}

// 1-based index of the entry with the fewest patterns that lists "*<ext>", or 0.
int EntryListing(const std::vector<TFilterEntry>& entries, const std::string& lowerExt)
{
  const std::string pattern = "*" + lowerExt;
  int best = 0;
  size_t bestCount = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& p = entries[i].Patterns;
    if (std::find(p.begin(), p.end(), pattern) == p.end()) continue;
    // Fewest patterns means most specific: a format's entry with 3 patterns beats a combined one
    // with 40. On a tie the earlier entry stays. "*.*" does not match here, since patterns are
    // compared as text.
    if (best == 0 || p.size() < bestCount) {
      best = static_cast<int>(i) + 1;
      bestCount = p.size();
    }
  }
  return best;
}

// A function-local static is built on first use, so a hook can be installed even while other
// static objects are being initialized. Hook() works the same way and must be accessed under this
// lock.
std::mutex& HookLock()
{
  static std::mutex lock;
  return lock;
}

TLuOpenDialogHook& Hook()
{
  static TLuOpenDialogHook hook;
  return hook;
}

}  // namespace

std::string LuBuildFileFilter(const TLuFilterOptions& options) { return TFilterBuilder(options).Build(); }

int LuInitialFilterIndex(const std::string& filter, const std::string& fileName, int filterDefault, int filterIndex)
{
  const auto entries = ParseFilter(filter);
  int index = filterIndex;
  const std::string ext = Lower(LuExtractFileExt(fileName));
  const int nameType = ext.empty() ? 0 : FileTypeForExtension(ext);
  if (!ext.empty()) {
    // The type is tried first because its entry is found by title, even if the pattern list does
    // not contain this extension.
    int found = nameType ? EntryOfType(entries, nameType) : 0;
    if (!found) found = EntryListing(entries, ext);
    if (found) index = found;
  }
  // The default format yields to a preset name of another type, so a name's own entry is not
  // replaced by an unrelated one.
  if (filterDefault > 0 && (fileName.empty() || nameType == filterDefault)) {
    if (const int found = EntryOfType(entries, filterDefault)) index = found;
  }
  return index < 1 ? 1 : index;
}

std::string LuFilterDefaultExt(const std::string& filter, int filterIndex, const std::string& defaultExt,
                               const std::string& fileName)
{
  if (!defaultExt.empty()) return defaultExt[0] == '.' ? defaultExt.substr(1) : defaultExt;
  const std::string ext = LuExtractFileExt(fileName);
  // More than one character means there is something after the dot; a name ending in '.' falls
  // through to the filter.
  if (ext.size() > 1) return ext.substr(1);
  const auto entries = ParseFilter(filter);
  if (filterIndex < 1 || filterIndex > static_cast<int>(entries.size())) return {};
  const auto& patterns = entries[static_cast<size_t>(filterIndex) - 1].Patterns;
  if (patterns.empty() || patterns[0].compare(0, 2, "*.") != 0) return {};
  const std::string first = patterns[0].substr(2);
  // "*.*" leaves "*" here, which is no usable extension, so the result is empty.
  return first == "*" ? std::string() : first;
}

void LuSetOpenDialogHook(TLuOpenDialogHook hook)
{
  std::lock_guard<std::mutex> guard(HookLock());
  Hook() = std::move(hook);
}

bool LuRunOpenDialog(TLuOpenDialogRequest& request)
{
  TLuOpenDialogHook hook;
  {
    std::lock_guard<std::mutex> guard(HookLock());
    // The hook is copied under the lock and run outside it. A dialog can stay open for long, and a
    // hook that calls LuSetOpenDialogHook would otherwise deadlock on the non-recursive mutex.
    hook = Hook();
  }
  return hook ? hook(request) : false;
}

}  // namespace lumora
