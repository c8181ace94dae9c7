// The toolkit-free side of the open dialog: the filter string built from the format registry
// ("Description|patterns|Description|patterns..."), the initial filter index and default
// extension, and the hook through which the component shows the dialog (the toolkit layer
// installs the real dialog; tests answer it directly).
#pragma once

#include <functional>
#include <string>

namespace lumora {

enum TLuShowFormats : int {
  lusfImagesAndVideos = 0,
  lusfImagesOnly = 1,
  lusfVideosOnly = 2,
  lusfAllOnly = 3,
  lusfLayerFormatsOnly = 4,
  lusfLayerFormatsPriority = 5,
  lusfMultiImagesAndVideos = 6,
  lusfMultiImagesOnly = 7,
};

struct TLuFilterOptions {
  bool SaveDialog = false;
  TLuShowFormats ShowFormats = lusfImagesAndVideos;
  int AutoSetFilterFileType = -1;  // type whose entry is also returned alone
  std::string ExtendedFilters;     // extra "description|patterns" pairs
  int MaxAllExtensions = -1;       // limit of patterns per format in the "all" entry; < 0 none
};

// The filter string for the formats of the registry.
std::string LuBuildFileFilter(const TLuFilterOptions& options);

// The 1-based entry of Filter to preselect: the entry of a preset file name's type (or, for
// other extensions, the most specific entry listing it), then the entry of FilterDefault
// (> 0; with a preset name only when the name is of that type); 0 becomes 1.
int LuInitialFilterIndex(const std::string& filter, const std::string& fileName, int filterDefault, int filterIndex);

// DefaultExt, else the preset name's extension, else the first pattern of the selected entry
// without "*."; all without a dot.
std::string LuFilterDefaultExt(const std::string& filter, int filterIndex, const std::string& defaultExt,
                               const std::string& fileName);

// What the component passes to the open dialog and what the dialog hands back.
struct TLuOpenDialogRequest {
  std::string InitialDir;
  std::string FileName;  // preset; the chosen file on return
  bool AlwaysAnimate = false;
  int FilterIndex = 0;
  std::string ExtendedFilters;
  std::string Title;
  std::string Filter;  // empty: built from the registry
  int FilterDefault = -1;
  int AutoSetFilterFileType = -1;
  TLuShowFormats ShowFormats = lusfImagesAndVideos;
  bool ModernDialog = false;
  bool EnableSizing = true;
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = true;
  int FrameIndex = 0;  // frame picked in a multi-frame preview, on return
};

// Shows the dialog; true when the user chose a file (FileName and FrameIndex set).
using TLuOpenDialogHook = std::function<bool(TLuOpenDialogRequest& request)>;

// Installs the dialog (an empty hook removes it; without one no dialog can be shown).
void LuSetOpenDialogHook(TLuOpenDialogHook hook);
// Runs the installed dialog; false when none is installed or the user cancelled.
bool LuRunOpenDialog(TLuOpenDialogRequest& request);

}  // namespace lumora
