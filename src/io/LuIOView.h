// What the input component needs from the view it is attached to. The core cannot name the
// toolkit view, so the view implements these interfaces.
#pragma once

#include <functional>

#include "common/LuCommon.h"

namespace lumora {

class TLuBitmap;

// Runs work on the thread that owns the view. Notifications raised inside a loading worker
// thread are posted here instead of being called directly.
class TLuIODispatcher {
public:
  virtual ~TLuIODispatcher() = default;
  // Queues Task to run later on the view's thread, in posting order. Must not block.
  virtual void Post(std::function<void()> task) = 0;
  // Called by the view's thread while it waits for loading workers: runs what is pending
  // (a toolkit view processes its events here).
  virtual void ProcessPending() = 0;
};

// The view side of TLumoraIO. Except for the notifications (which arrive through the
// dispatcher when a load runs in a worker), every method is called on the view's thread.
class TLuIOViewLink {
public:
  virtual ~TLuIOViewLink() = default;

  // The bitmap of the current image layer, or nullptr when there is none.
  virtual TLuBitmap* IOCurrentImage() = 0;
  // Makes the current layer able to receive an image (plain pixels, or select a bitmap
  // layer); false when it cannot.
  virtual bool IOPrepareLayerForImage() = 0;
  // Finishes the view's pending drawing work before a load replaces its image.
  virtual void IOFinishPendingWork() {}
  virtual bool IOAsyncLoading() const { return false; }
  virtual bool IOCurrentLayerIsFirst() const { return true; }
  virtual int IOLayersCount() const { return 1; }
  virtual void IOSetModified(bool modified) = 0;
  virtual TColor IOBackground() const { return clBlack; }
  virtual void IOSetBackground(TColor) {}
  // Places the current layer at (Left, Top) in background pixels (a frame read alone goes
  // where it lies on its screen).
  virtual void IOSetCurrentLayerPosition(int /*left*/, int /*top*/) {}
  // The dispatcher of the view's thread; required for asynchronous loading (without one a
  // load runs on the caller's thread).
  virtual TLuIODispatcher* IODispatcher() { return nullptr; }

  // ---- notifications
  // The image was replaced: recompute the layout and repaint.
  virtual void IOImageChanged() = 0;
  virtual void IOWorkStarted(int /*jobCode*/) {}
  virtual void IOWorkFinished(int /*jobCode*/) {}
  // Mirror of the component's busy state (0 idle, 1 loading, 2 saving, ...).
  virtual void IOSetBusy(int /*state*/) {}
};

}  // namespace lumora
