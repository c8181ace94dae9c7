// Narrows the format registry to the given types for one test and restores it afterwards, so
// that tests of the registry's own rules do not depend on which readers this build has.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <vector>

#include "io/LuFileFormats.h"

namespace lumora::test {

class TRegistryScope {
public:
  explicit TRegistryScope(std::initializer_list<int> keep) : fSaved(LuFileFormats().Snapshot())
  {
    for (const auto& e : fSaved)
      if (std::find(keep.begin(), keep.end(), e->FileType) == keep.end()) RemoveFileFormat(e->FileType);
  }
  ~TRegistryScope()
  {
    for (const auto& e : LuFileFormats().Snapshot()) RemoveFileFormat(e->FileType);
    for (const auto& e : fSaved) AddFileFormat(std::make_unique<TLuFileFormatInfo>(*e));
  }
  TRegistryScope(const TRegistryScope&) = delete;
  TRegistryScope& operator=(const TRegistryScope&) = delete;

private:
  std::vector<std::shared_ptr<const TLuFileFormatInfo>> fSaved;
};

}  // namespace lumora::test
