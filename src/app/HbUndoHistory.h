// The window's undo steps: what the window looked like before (or, on the redo side, after) one
// user action. The source image of a step lives in the source view's processing component's
// undo store when it could be saved there (ImageSaved), else in the step itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "view/LuVectorizedSelection.h"

namespace huebridge {

// A layer above the destination's background: its image, rectangle and state.
struct THbLayerState {
  std::unique_ptr<lumora::TLuBitmap> Bitmap;
  int X = 0, Y = 0, W = 0, H = 0;
  bool Selected = false;
  bool Visible = true;
};

struct THbWindowState {
  std::string Caption;
  bool ImageSaved = false;
  std::unique_ptr<lumora::TLuBitmap> SourceImage;  // when the store could not keep it
  bool SourceHasSel = false, DestHasSel = false;
  lumora::TLuMask SourceSel, DestSel;
  // The shapes behind each selection (their grips come back with them) and whether the mask
  // holds areas the shapes do not describe.
  lumora::TLuVectorizedSelection SourceShapes, DestShapes;
  bool SourceMaskOnly = false, DestMaskOnly = false;
  int Amount = 100;
  bool PreserveLum = false;
  bool Matched = false;
  bool HadSourceSelection = false;
  lumora::TLuMask SavedSourceMask;
  bool MatchedDestSelection = false;  // the destination sample of the match shown
  lumora::TLuMask MatchedDestMask;
  std::vector<THbLayerState> Layers;
  int CurrentLayer = 0;

  // Bytes held by the state's own copies.
  int64_t Bytes() const;
  // Equal in everything the user can see and undo (the caption and the images aside).
  bool SameAs(const THbWindowState& other) const;
};

bool HbSameBitmap(const lumora::TLuBitmap& a, const lumora::TLuBitmap& b);
bool HbSameMask(const lumora::TLuMask& a, const lumora::TLuMask& b);

}  // namespace huebridge
