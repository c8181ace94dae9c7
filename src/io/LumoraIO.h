// TLumoraIO: the input component. It turns a file name (or a stream) into pixels in its target
// image: it resolves the file type (by extension, then by content when asked), runs the
// format's reader inside the shared load frame (prepare, announce, reset the parameters, read
// with progress, after-load steps, announce the end) and reports success as a Boolean. Loads
// run on the caller's thread unless the attached view asks for asynchronous loading.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/LuCommon.h"
#include "image/LuBitmap.h"
#include "io/LuFileFormats.h"
#include "io/LuIOParams.h"
#include "io/LuIOView.h"
#include "io/LuOpenFilter.h"
#include "io/LuStream.h"

namespace lumora {

// What a caller asks of the open dialog; a field left alone keeps its default.
struct TLuOpenDialogOptions {
  std::string InitialDir{};
  std::string FileName{};  // preset
  bool AlwaysAnimate = false;
  int FilterIndex = 0;
  std::string ExtendedFilters{};
  std::string Title{};
  std::string Filter{};  // empty: built from the registry
  int FilterDefault = -1;
  int AutoSetFilterFileType = -1;
  TLuShowFormats ShowFormats = lusfImagesAndVideos;
};

class TLumoraIO;

// Job codes of NotifyStart / NotifyFinish.
enum : int {
  lujobLoad = 0,
  lujobLoadDone = 1,
  lujobSave = 2,
  lujobSaveDone = 3,
  lujobNothingLoaded = 8,
};

// A loading worker of a component: runs one load operation on its own thread, catches every
// error (setting the component's AbortFlag) and leaves the component's worker list when done.
class TLuIOThread {
public:
  static void Start(TLumoraIO& io, TLuBitmap* target, std::function<void()> operation);
};

class TLumoraIO : public TLuObject {
public:
  TLumoraIO();                            // works on a bitmap of its own
  explicit TLumoraIO(TLuBitmap* target);  // works on a borrowed bitmap
  ~TLumoraIO() override;                  // waits for running workers
  TLumoraIO(const TLumoraIO&) = delete;
  TLumoraIO& operator=(const TLumoraIO&) = delete;

  // ---- target
  // The image loads go into: the view's current image when attached, else the borrowed or
  // own bitmap.
  TLuBitmap* Bitmap();
  bool OwnsBitmap() const { return !fView && !fBorrowed; }
  // Works on Bitmap (borrowed); nullptr returns to a fresh own bitmap.
  void SetAttachedBitmap(TLuBitmap* bitmap);
  TLuIOViewLink* AttachedLumora() const { return fView; }
  // Attaches to a view (its current image becomes the target; raises "Bitmap is invalid" when
  // it has none) or, with nullptr, detaches and creates a fresh own bitmap.
  void SetAttachedLumora(TLuIOViewLink* view);

  TIOParams& Params() { return fParams; }
  const TIOParams& Params() const { return fParams; }

  // Outcome flag of the current load: every load ends by returning its negation.
  bool AbortFlag() const { return fAbort.load(); }
  void SetAbortFlag(bool value) { fAbort.store(value); }

  // ---- options
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = true;
  bool AutoConvertFormat = true;
  bool WicFastLoading = false;  // no platform imaging component here: kept for compatibility
  bool StreamHeaders = false;
  bool NativePixelFormat() const { return fParams.NativePixelFormat; }
  void SetNativePixelFormat(bool value) { fParams.NativePixelFormat = value; }
  TColor Background() const;
  void SetBackground(TColor color);

  TLuProgressEvent OnProgress;
  std::function<void(TLuObject* sender)> OnFinishWork;

  // ---- state and notifications
  // 0 idle, 1 loading, 2 saving, 3 and 4 other jobs; mirrored into the attached view.
  int Busy() const { return fBusy.load(); }
  int FinishedJobs() const { return fFinishedJobs.load(); }
  // Accepts 0, 2, 4 and 6; other codes raise ELuException.
  void NotifyStart(int jobCode);
  // Accepts 1, 3, 5, 7 and 8; other codes raise ELuException.
  void NotifyFinish(int jobCode);
  void NotifyProgress(TLuObject* sender, int percent);
  void ClearMetadata(int mask = 0) { fParams.ClearMetadata(mask); }

  // ---- loading
  // Loads by the extension's type; with ProbeContent a failed or untyped load is retried
  // with the type found in the content. "name::n" loads frame n.
  bool LoadFromFile(const std::string& fileName, bool probeContent = false);
  // FileType 0: detected from the content.
  bool LoadFileOfType(const std::string& fileName, int fileType);
  bool LoadStreamOfType(TLuStream* stream, int fileType);

  // Shows the open dialog (through the installed hook); returns the chosen name, empty when
  // cancelled. On success the picked frame goes to Params().ImageIndex().
  std::string ExecuteOpenDialog(const TLuOpenDialogOptions& o)
  {
    return ExecuteOpenDialog(o.InitialDir, o.FileName, o.AlwaysAnimate, o.FilterIndex, o.ExtendedFilters, o.Title,
                             o.Filter, o.FilterDefault, o.AutoSetFilterFileType, o.ShowFormats);
  }
  // The same with the options given in their order.
  std::string ExecuteOpenDialog(const std::string& initialDir = {}, const std::string& fileName = {},
                                bool alwaysAnimate = false, int filterIndex = 0,
                                const std::string& extendedFilters = {}, const std::string& title = {},
                                const std::string& filter = {}, int filterDefault = -1, int autoSetFilterFileType = -1,
                                TLuShowFormats showFormats = lusfImagesAndVideos);

  // ---- workers
  bool IsWorkerThread() const;
  int RunningThreads() const;
  // Waits until no worker runs (optionally setting AbortFlag so that they stop), letting the
  // view's dispatcher run pending work every 50 ms.
  void WaitThreads(bool abort);
  // The error text of the last worker that ended with an exception.
  std::string LastWorkerError() const;

  // ---- the load frame of the built-in readers (the rows of LuBuiltInFormats)
  // The file part: synchronous open and stream load (the file name is recorded whatever the
  // outcome), or a worker when loading asynchronously.
  bool LoadFileFrame(const std::string& fileName, const TLuBuiltInFormat& format);
  // The stream part: prepare, ClearMetadata, drop the old alpha channel and run the format's
  // load function inside the shared frame (see RunLoadFrame).
  bool LoadStreamFrame(TLuStream* stream, const TLuBuiltInFormat& format);
  // Moves the attached view's current layer (a GIF frame read alone keeps its place).
  void SetViewLayerPosition(int left, int top);
  // Makes the target able to receive an image; raises when it cannot.
  void PrepareTarget();
  bool PrepareForLoading();
  // Resizes the image so that its pixels become square when DpiX and DpiY differ.
  void AdjustDPI();
  // Image-changed notification and the clearing of the modified flags.
  void AfterLoad();

private:
  friend class TLuIOThread;

  struct TWorker {
    std::thread Thread;
    std::thread::id Id;
    TLuBitmap* Target = nullptr;
    bool Done = false;
  };

  enum class TNameForm { Plain, Remote };
  // Splits "::index" off the name (setting ImageIndex) and recognises the forms this build
  // does not load (URLs, portable devices, archive paths).
  TNameForm ApplyNameForms(std::string& fileName);
  bool NothingLoaded();
  // The frame every load runs in: NotifyStart, Read, DPI adjustment, after-load steps,
  // NotifyFinish (also when Read raises). True when the load ended without AbortFlag.
  bool RunLoadFrame(const std::function<void(TLuBitmap& target, TProgressRec& progress)>& read);
  bool LoadExternal(const TLuFileFormatInfo& entry, const std::string& fileName, TLuStream* stream);
  // Runs Fn now, or posts it to the view's thread when called from a worker.
  void ToView(std::function<void()> fn);
  void ReapWorkers();  // joins finished workers; caller holds fThreadsLock

  std::unique_ptr<TLuBitmap> fOwn;
  TLuBitmap* fBorrowed = nullptr;
  TLuIOViewLink* fView = nullptr;
  TLuIODispatcher* fDispatcher = nullptr;
  TIOParams fParams;
  std::atomic<bool> fAbort{false};
  std::atomic<bool> fAsync{false};
  std::atomic<int> fBusy{0};
  std::atomic<int> fFinishedJobs{0};
  TColor fBackground = clBlack;
  TLuProgressEvent fProgressHandler;  // what readers report through; NotifyProgress by default

  mutable std::mutex fThreadsLock;
  std::condition_variable fAllDone;
  std::list<TWorker> fWorkers;
  int fRunning = 0;
  std::string fLastWorkerError;
  std::shared_ptr<char> fAlive = std::make_shared<char>(0);  // queued notifications check it
};

// Loads into a bitmap through a temporary component (the global auto-adjust-resolution
// setting and the bitmap's progress event apply). Params, when given, is handed in and
// receives the parameters of the load. Records the file name and type in the bitmap, asks its
// owner to repaint and raises its change event. True on success.
bool LuLoadBitmapFromFile(TLuBitmap& bitmap, const std::string& fileName, TIOParams* params = nullptr);
// Raises "Invalid Source" without a stream; the type comes from the content.
bool LuLoadBitmapFromStream(TLuBitmap& bitmap, TLuStream* stream, TIOParams* params = nullptr);
// Raises "Invalid Source" without a buffer or with a length below 1.
bool LuLoadBitmapFromBuffer(TLuBitmap& bitmap, const void* buffer, int64_t length, TIOParams* params = nullptr);

}  // namespace lumora
