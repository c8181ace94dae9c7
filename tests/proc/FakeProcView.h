// A plain view for the processing component's tests: holds an image and a selection and
// records what the component asks of it.
#pragma once

#include <string>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "proc/LuProcView.h"

namespace lumora::test {

class FakeProcView : public TLuProcView {
public:
  TLuBitmap Image;
  TLuMask Mask;
  bool ImageMissing = false;
  bool LayerHasBitmap = true;
  bool Selected = false;
  bool MaskMissing = false;
  int Left = 0, Top = 0, Right = -1, Bottom = -1;
  int LayerIndex = 0;
  std::vector<std::string> Calls;

  // A 1-bit selection mask of the image's size with the given pixels set.
  void Select(const std::vector<TLuPoint>& pixels, int bitsPerPixel = 1, int value = 1)
  {
    Mask.Allocate(Image.Width(), Image.Height(), true, -1, bitsPerPixel);
    for (auto p : pixels) Mask.SetPixel(p.X, p.Y, value);
    Selected = true;
  }

  void PrepareForProcessing() override { Calls.push_back("prepare"); }
  TLuBitmap* CurrentImage() override { return ImageMissing ? nullptr : &Image; }
  bool CurrentLayerHasBitmap() const override { return LayerHasBitmap; }
  int CurrentLayerIndex() const override { return LayerIndex; }
  bool HasSelection() const override { return Selected; }
  TLuMask* SelMask() override { return MaskMissing ? nullptr : &Mask; }
  void SelectionBounds(int& left, int& top, int& right, int& bottom) const override
  {
    left = Left;
    top = Top;
    right = Right;
    bottom = Bottom;
  }
  void SetLastOperation(int kind) override { Calls.push_back("kind " + std::to_string(kind)); }
  void ImageProcessed(int changeReason) override { Calls.push_back("processed " + std::to_string(changeReason)); }
  void Refresh() override { Calls.push_back("refresh"); }
  void NotifyImageChange(int kind) override { Calls.push_back("change " + std::to_string(kind)); }
};

// An lu24RGB image whose pixel (x, y) is Color(x, y).
template <typename F>
void FillRGB(TLuBitmap& bitmap, int width, int height, F color)
{
  bitmap.Allocate(width, height, lu24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap.SetPixels24RGB(x, y, color(x, y));
}

}  // namespace lumora::test
