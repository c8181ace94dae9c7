// The open dialog's texts, worked out without a window: the entries of a filter string, the
// name filters the file dialog is given, and the information lines of the preview.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "io/LuIOParams.h"

namespace lumora {

// One entry of a filter string: its description and its patterns ("*.jpeg;*.jpg").
struct TLuFilterEntry {
  std::string Description;
  std::string Patterns;
};
// Splits "Description|patterns|Description|patterns..." into its entries (a trailing
// description without patterns is dropped).
std::vector<TLuFilterEntry> LuSplitFilter(const std::string& filter);
// The first pattern of an entry without "*." ("jpeg"); empty for "*.*" and "*".
std::string LuFirstPatternExt(const std::string& patterns);
// The name filters of the file dialog for a filter string, one per entry: the description with
// its patterns appended in parentheses, separated by spaces, "*.*" as "*" (an entry without
// patterns gets "*"). The dialog reads the patterns from the last parentheses and shows the
// text before them, so the description keeps its own pattern summary.
std::vector<std::string> LuNameFilterTexts(const std::string& filter);

// The three information lines of the preview for what a load put into Params (all empty when
// no file type was loaded): format and detail, size and colours (and frames), file and memory
// size. Numbers are written with thousands separators.
std::array<std::string, 3> LuPreviewLabels(const TIOParams& params, int64_t fileSize);

}  // namespace lumora
