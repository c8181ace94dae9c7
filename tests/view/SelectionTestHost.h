// A selection host on a real view layout without a window: a W x H image shown uncentred in a
// control of 402 x 302 (client 400 x 300), so that at 100 % client and bitmap pixels coincide.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "view/LuSelectionController.h"
#include "view/LuViewLayout.h"

namespace lumora::test {

struct LayoutHolder {
  TLuViewLayout layout;
};

class SelectionTestHost : private LayoutHolder, public TLuLayoutSelectionHost {
public:
  SelectionTestHost() : TLuLayoutSelectionHost(LayoutHolder::layout) {}

  TLuViewLayout& L() { return LayoutHolder::layout; }
  TLuSelectionController* ctrl = nullptr;
  int width = 0, height = 0;
  int updates = 0, repaints = 0;
  int cursor = 0;
  bool autoScrollTimer = false;
  bool selectionTimer = false;
  int timerInterval = 0;
  double now = 0;        // the clock
  double paintCost = 0;  // added to the clock by every clock reading after the first

  void Show(int w, int h, double zoom = 100)
  {
    width = w;
    height = h;
    L().SetControlSize(402, 302);
    L().SetCenter(false);
    L().SetContent(TLuViewContent{0, 0, w, h, w, h});
    L().ApplyZoom(zoom);
    UpdateView();
  }

  TLuLayerGeometry CurrentLayer() const override { return {0, 0, width, height, width, height}; }
  void UpdateView() override
  {
    ++updates;
    L().Update();
    if (ctrl) ctrl->SyncMaskSize(width, height);
  }
  void RepaintSelection() override { ++repaints; }
  void SetViewCursor(int c) override { cursor = c; }
  void SetAutoScrollTimer(bool run) override { autoScrollTimer = run; }
  void SetSelectionTimer(bool run, int interval) override
  {
    selectionTimer = run;
    timerInterval = interval;
  }
  double NowMs() const override
  {
    const double t = now;
    const_cast<SelectionTestHost*>(this)->now += paintCost;
    return t;
  }
};

}  // namespace lumora::test
