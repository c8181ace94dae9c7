/*
 * Drives loading from a name or stream to pixels in the target bitmap, and reports progress and
 * completion. A file load resolves its type, then goes either to LoadFileFrame and LoadStreamFrame
 * for a built-in reader or to LoadExternal for a registered one; both end in RunLoadFrame, which
 * brackets the read with NotifyStart and NotifyFinish. fAbort is both the cancel signal and the
 * result. Asynchronous loads re-enter the same methods on a worker thread, and IsWorkerThread then
 * selects the synchronous branch. fThreadsLock guards the worker list and is not recursive, so
 * code holding it must not call Bitmap, IsWorkerThread or ToView.
 */
#include "io/LumoraIO.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>

#include "common/LuGlobalSettings.h"
#include "common/LuMessages.h"

namespace lumora {

namespace {

// NotifyFinish calls made on the current thread; a worker that made none reports its end.
thread_local int tFinishCalls = 0;

// The casts to unsigned char are needed because std::tolower is undefined for negative char
// values, which bytes above 127 can be.
bool StartsWithNoCase(const std::string& s, const char* prefix)
{
  const size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

// A decimal integer, 0 when the text is not one.
int ParseIndex(const std::string& text)
{
  int value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // The whole text has to be consumed: "12" gives 12, while "12x", an empty text and a number too
  // large for int all give 0.
  const auto [end, ec] = std::from_chars(first, last, value);
  return (ec == std::errc() && end == last) ? value : 0;
}

// A path through an archive file: "<existing file>.zip/inner/name".
bool IsArchivePath(const std::string& name)
{
  static const char* const kArchives[] = {".zip", ".7z", ".rar", ".tar", ".tgz", ".gz", ".bz2", ".xz", ".cab"};
  // Lower-casing byte by byte keeps the length, so positions found in the copy are valid in the
  // original name.
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* ext : kArchives) {
    const std::string marker = ext;
    for (size_t pos = lower.find(marker); pos != std::string::npos; pos = lower.find(marker, pos + 1)) {
      const size_t end = pos + marker.size();
      // A marker counts only when a separator follows it. In "pics.zip/a.png" the marker starts at
      // 4 and ends at 8, where the '/' stands; a plain "pics.zip" ends at the marker and is not an
      // archive path.
      if (end >= lower.size() || (lower[end] != '/' && lower[end] != '\\')) continue;
      struct stat st {};
      // The prefix comes from the original spelling, since file systems may be case-sensitive. A
      // directory that happens to be called "x.zip" is not a regular file, so the search goes on.
      if (stat(name.substr(0, end).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
  }
  return false;
}

// SVG files are read by a plug-in when one has registered under one of its two numbers.
int SvgPlugInType(int type)
{
  if (type != luftSVG) return type;
  // The order matters: when both numbers are registered, luftSVGPlugIn wins. With neither, the
  // type stays luftSVG.
  if (FormatInfoFor(luftSVGPlugIn)) return luftSVGPlugIn;
  if (FormatInfoFor(luftSVGPlugInOld)) return luftSVGPlugInOld;
  return type;
}

}  // namespace

// ==============================================================================================
// Construction and target

TLumoraIO::TLumoraIO() : TLumoraIO(nullptr) {}

TLumoraIO::TLumoraIO(TLuBitmap* target)
{
  if (target)
    fBorrowed = target;
  else
    fOwn = std::make_unique<TLuBitmap>();
  // Readers report through this handler rather than calling OnProgress directly, so progress from
  // a worker passes through ToView like the other notifications.
  fProgressHandler = [this](TLuObject* sender, int percent) { NotifyProgress(sender, percent); };
}

TLumoraIO::~TLumoraIO()
{
  // Waiting releases the lock, which lets workers take it to mark themselves done. The dispatcher
  // is not run here; notifications still queued hold only a weak reference to fAlive and do
  // nothing once the component is gone.
  std::unique_lock<std::mutex> lock(fThreadsLock);
  fAbort = true;
  fAllDone.wait(lock, [this] { return fRunning == 0; });
  ReapWorkers();
}

// A worker gets the bitmap recorded when it was started, so its load keeps writing to that image
// even if the view makes another one current meanwhile.
TLuBitmap* TLumoraIO::Bitmap()
{
  {
    std::lock_guard<std::mutex> guard(fThreadsLock);
    const auto self = std::this_thread::get_id();
    for (const auto& w : fWorkers)
      if (!w.Done && w.Id == self) return w.Target;
  }
  if (fView) return fView->IOCurrentImage();
  return fBorrowed ? fBorrowed : fOwn.get();
}

void TLumoraIO::SetAttachedBitmap(TLuBitmap* bitmap)
{
  // Workers must end before the target changes, because they may still be writing into fOwn.
  // fDispatcher also has to be still set at this point, as WaitThreads uses it to run pending
  // work.
  WaitThreads(true);
  fView = nullptr;
  fDispatcher = nullptr;
  fBorrowed = bitmap;
  fOwn = bitmap ? nullptr : std::make_unique<TLuBitmap>();
}

void TLumoraIO::SetAttachedLumora(TLuIOViewLink* view)
{
  // Attaching the same view again returns before WaitThreads, so it does not cancel a running
  // load.
  if (view == fView) return;
  WaitThreads(true);
  if (view) {
    // Checked before a field is changed: if this raises, the component keeps its former target,
    // although running loads have already been stopped.
    if (!view->IOCurrentImage()) LuRaiseError(luerrBitmapInvalid);
    fOwn.reset();
    fBorrowed = nullptr;
    fView = view;
    fDispatcher = view->IODispatcher();
  } else {
    fView = nullptr;
    fDispatcher = nullptr;
    fBorrowed = nullptr;
    fOwn = std::make_unique<TLuBitmap>();
  }
}

TColor TLumoraIO::Background() const { return fView ? fView->IOBackground() : fBackground; }

void TLumoraIO::SetBackground(TColor color)
{
  // Kept even while a view is attached, so the colour is still there after detaching, when
  // Background falls back to this field.
  fBackground = color;
  if (fView) fView->IOSetBackground(color);
}

// ==============================================================================================
// Notifications

void TLumoraIO::ToView(std::function<void()> fn)
{
  // Without a dispatcher the function runs at once on the calling thread, even if that is a
  // worker.
  if (fDispatcher && IsWorkerThread()) {
    // The posted call may run after the component has been destroyed, and the callbacks capture
    // this; the weak reference turns such a late call into a no-op.
    std::weak_ptr<char> alive = fAlive;
    fDispatcher->Post([alive, fn = std::move(fn)] {
      if (alive.lock()) fn();
    });
    return;
  }
  fn();
}

void TLumoraIO::NotifyStart(int jobCode)
{
  int state = 0;
  switch (jobCode) {
    case 0: state = 1; break;
    case 2: state = 2; break;
    case 4: state = 4; break;
    case 6: state = 3; break;
    default: throw ELuException("Invalid job code " + std::to_string(jobCode) + " for NotifyStart");
  }
  fBusy = state;
  // The view is tested inside the callback, not before posting, because it may have been detached
  // by the time the dispatcher runs it.
  ToView([this, jobCode, state] {
    if (!fView) return;
    fView->IOWorkStarted(jobCode);
    fView->IOSetBusy(state);
  });
}

void TLumoraIO::NotifyFinish(int jobCode)
{
  // The code is checked before the counters change, so a rejected code leaves no trace. The count
  // in tFinishCalls is what tells a worker in TLuIOThread::Start that the end was already
  // announced.
  switch (jobCode) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8: break;
    default: throw ELuException("Invalid job code " + std::to_string(jobCode) + " for NotifyFinish");
  }
  ++fFinishedJobs;
  ++tFinishCalls;
  ToView([this, jobCode] {
    if (fView) fView->IOWorkFinished(jobCode);
  });
  // 100 percent is reported for every accepted code, lujobNothingLoaded included, so it signals
  // the end of the job and not its success.
  if (fProgressHandler) fProgressHandler(this, 100);
  ToView([this] {
    if (OnFinishWork) OnFinishWork(this);
  });
  fBusy = 0;
  ToView([this] {
    if (fView) fView->IOSetBusy(0);
  });
}

void TLumoraIO::NotifyProgress(TLuObject* sender, int percent)
{
  ToView([this, sender, percent] {
    if (OnProgress) OnProgress(sender, percent);
  });
}

// ==============================================================================================
// Loading

TLumoraIO::TNameForm TLumoraIO::ApplyNameForms(std::string& fileName)
{
  // The first "::" splits the name: "anim.gif::3" becomes "anim.gif" with image index 3. A name
  // without it leaves the image index as it was, so an index set beforehand through Params still
  // applies.
  const size_t sep = fileName.find("::");
  if (sep != std::string::npos) {
    fParams.SetImageIndex(ParseIndex(fileName.substr(sep + 2)));
    fileName.resize(sep);
  }
  // Network names, portable devices and archive members are not loaded by this build; they
  // fail like an unknown type and no connection is attempted.
  if (StartsWithNoCase(fileName, "http://") || StartsWithNoCase(fileName, "https://") ||
      StartsWithNoCase(fileName, "ftp://"))
    return TNameForm::Remote;
  // The character at index 5 tells a drive path from a device path: "\\?\C:\a.png" has ':' there
  // and stays a plain name.
  if (StartsWithNoCase(fileName, "WPD:") ||
      (fileName.compare(0, 4, "\\\\?\\") == 0 && (fileName.size() < 6 || fileName[5] != ':')))
    return TNameForm::Remote;
  if (IsArchivePath(fileName)) return TNameForm::Remote;
  return TNameForm::Plain;
}

// Returns false so that callers can announce the end and leave in one statement.
bool TLumoraIO::NothingLoaded()
{
  fAbort = true;
  NotifyFinish(lujobNothingLoaded);
  return false;
}

bool TLumoraIO::LoadFromFile(const std::string& fileName, bool probeContent)
{
  fAbort = true;
  bool result = false;
  std::string name = fileName;
  if (ApplyNameForms(name) == TNameForm::Remote) return NothingLoaded();
  std::string ext = LuExtractFileExt(name);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const int byName = ext == ".avi" ? luftAVI : FileTypeForExtension(ext);
  int byContent = 0;
  // The name is already stripped of its "::" part here, so the second ApplyNameForms call in
  // LoadFileOfType keeps the image index set above.
  if (byName != 0) result = LoadFileOfType(name, byName);
  if (!result && probeContent) {
    byContent = DetectFileFormat(name, 0);
    // Retried only when the content disagrees with the extension, since the same reader would fail
    // again. A PNG-named file holding JPEG data gets its second try here. An exception from the
    // first try leaves the method without a retry.
    if (byContent != byName) result = LoadFileOfType(name, byContent);
  }
  // In this case neither step had a type and LoadFileOfType was never called, so the end has to be
  // announced here.
  if (byName == 0 && (!probeContent || byContent == 0)) NotifyFinish(lujobNothingLoaded);
  return result;
}

bool TLumoraIO::LoadFileOfType(const std::string& fileName, int fileType)
{
  if (!Bitmap()) return false;
  std::string name = fileName;
  if (ApplyNameForms(name) == TNameForm::Remote || name.empty()) return NothingLoaded();
  int type = fileType;
  if (type == 0) {
    type = DetectFileFormat(name, 0);
    if (type == 0) return NothingLoaded();
  }
  if (type != luftLayerFile) PrepareTarget();
  type = SvgPlugInType(type);
  // Video types have no entry and there is no video component: nothing is loaded.
  const auto entry = FormatInfoFor(type);
  if (!entry) return NothingLoaded();

  const bool worker = IsWorkerThread();
  const bool savedAsync = fAsync;
  // Puts fAsync back on each way out, exceptions included. A worker leaves it alone because the
  // flag belongs to the calling thread's load.
  struct TRestore {
    TLumoraIO* io;
    bool worker, value;
    ~TRestore()
    {
      if (!worker) io->fAsync = value;
    }
  } restore{this, worker, savedAsync};
  if (!worker && fView && fDispatcher && fView->IOAsyncLoading() && fView->IOCurrentLayerIsFirst()) {
    // An earlier load is cancelled and waited for first, so two workers started this way do not
    // write into the same image.
    WaitThreads(true);
    fAsync = true;
  }
  if (entry->BuiltIn)
    if (const auto* row = LuBuiltInFormat(type)) return LoadFileFrame(name, *row);
  return LoadExternal(*entry, name, nullptr);
}

bool TLumoraIO::LoadStreamOfType(TLuStream* stream, int fileType)
{
  if (!stream) LuRaiseError(luerrInvalidSource);
  if (!Bitmap()) return false;
  int type = fileType;
  if (type == 0) {
    type = DetectStreamFormat(*stream);
    if (type == 0) return NothingLoaded();
  }
  if (type != luftLayerFile) PrepareTarget();
  type = SvgPlugInType(type);
  const auto entry = FormatInfoFor(type);
  if (!entry) return NothingLoaded();
  if (entry->BuiltIn)
    if (const auto* row = LuBuiltInFormat(type)) return LoadStreamFrame(stream, *row);
  return LoadExternal(*entry, {}, stream);
}

bool TLumoraIO::LoadExternal(const TLuFileFormatInfo& entry, const std::string& fileName, TLuStream* stream)
{
  // Stays true until the source is open, so a failure before that point leaves the component
  // reporting an unsuccessful load.
  fAbort = true;
  ClearMetadata(0);
  fParams.LoadIncomplete = false;
  fParams.LoadRefusal.clear();
  fParams.FileName.clear();
  fParams.FileType = 0;
  if (!entry.ReadRoutine) {
    NotifyFinish(lujobNothingLoaded);
    return false;
  }
  if (!stream && fView && fAsync && !IsWorkerThread()) {
    // Only the type number is captured. The worker looks the entry up again through
    // LoadFileOfType, so it does not depend on the entry reference outliving this call.
    const int type = entry.FileType;
    TLuIOThread::Start(*this, Bitmap(), [this, fileName, type] { LoadFileOfType(fileName, type); });
    return false;
  }
  if (!PrepareForLoading()) return false;
  return RunLoadFrame([&](TLuBitmap& target, TProgressRec& progress) {
    std::unique_ptr<TLuFileStream> file;
    TLuStream* source = stream;
    if (!source) {
      file = std::make_unique<TLuFileStream>(fileName);
      source = file.get();
    }
    // Cleared only now that the source exists; RunLoadFrame takes the flag as its result, so
    // leaving it set would make a good read count as failed.
    fAbort = false;
    fParams.FileName = fileName;
    fParams.FileType = entry.FileType;
    entry.ReadRoutine(*source, target, fParams, progress, false);
  });
}

bool TLumoraIO::RunLoadFrame(const std::function<void(TLuBitmap& target, TProgressRec& progress)>& read)
{
  NotifyStart(lujobLoad);
  bool result = false;
  try {
    // The progress record holds the address of fAbort, which is how a cancel from another thread
    // reaches a reader while it works.
    TProgressRec progress(fProgressHandler, this, &fAbort);
    read(*Bitmap(), progress);
    if (AutoAdjustDPI) AdjustDPI();
    AfterLoad();
    // Taken before NotifyFinish, because an OnFinishWork handler may start another load and change
    // the flag.
    result = !fAbort;
  } catch (...) {
    // The end is announced on failure as well, so that each start has its finish and the busy
    // state returns to 0; the exception then goes on to the caller.
    NotifyFinish(lujobLoadDone);
    throw;
  }
  NotifyFinish(lujobLoadDone);
  return result;
}

// ==============================================================================================
// The load frame shared by the built-in readers

void TLumoraIO::PrepareTarget()
{
  if (fView) {
    // A worker's target was prepared on the view's thread before the worker started.
    if (IsWorkerThread()) return;
    // Work still pending for the layer is completed before the layer is made ready for a new
    // image.
    if (fView->IOAsyncLoading()) fView->IOFinishPendingWork();
    if (!fView->IOPrepareLayerForImage()) throw ELuException("Active layer does not contain a bitmap");
    return;
  }
  if (!Bitmap()) LuRaiseError(luerrBitmapInvalid);
}

bool TLumoraIO::PrepareForLoading()
{
  PrepareTarget();
  return Bitmap() != nullptr;
}

bool TLumoraIO::LoadFileFrame(const std::string& fileName, const TLuBuiltInFormat& format)
{
  PrepareTarget();
  if (IsWorkerThread() || OwnsBitmap() || !fAsync) {
    fAbort = true;
    TLuFileStream file(fileName);
    // Writes the name from a destructor, so it is recorded after the read has finished and also
    // when the read throws. It is declared after the stream, so nothing is recorded if opening the
    // file throws.
    struct TRecordName {
      TIOParams& params;
      const std::string& name;
      ~TRecordName() { params.FileName = name; }
    } record{fParams, fileName};
    return LoadStreamFrame(&file, format);
  }
  // The rows are static: the worker may keep a pointer to its row.
  const TLuBuiltInFormat* row = &format;
  // The worker calls this same method and takes the synchronous branch above. True means only that
  // the load was started; its outcome shows later through the notifications, AbortFlag and
  // LastWorkerError.
  TLuIOThread::Start(*this, Bitmap(), [this, fileName, row] { LoadFileFrame(fileName, *row); });
  return true;
}

bool TLumoraIO::LoadStreamFrame(TLuStream* stream, const TLuBuiltInFormat& format)
{
  if (!stream) LuRaiseError(luerrInvalidSource);
  // This also clears a flag left set by LoadFromFile or by an earlier load.
  fAbort = !PrepareForLoading();
  if (fAbort) return false;
  return RunLoadFrame([&](TLuBitmap& target, TProgressRec& progress) {
    ClearMetadata(0);
    fParams.LoadIncomplete = false;
    fParams.LoadRefusal.clear();
    target.RemoveAlphaChannel(false);
    format.Load(*this, *stream, target, progress);
    fParams.FileType = format.FileType;
  });
}

void TLumoraIO::SetViewLayerPosition(int left, int top)
{
  ToView([this, left, top] {
    if (fView) fView->IOSetCurrentLayerPosition(left, top);
  });
}

void TLumoraIO::AdjustDPI()
{
  TLuBitmap* b = Bitmap();
  if (!b || b->IsEmpty()) return;
  const int dx = fParams.DpiX(), dy = fParams.DpiY();
  // Unknown (zero or negative) and equal resolutions leave the image alone.
  if (dx <= 0 || dy <= 0 || dx == dy) return;
  // The longer side is kept and the other one scaled. 200 x 100 pixels at 200 x 100 DPI gives a
  // height of 100 / 100 * 200 = 200, so the image becomes 200 x 200 at 200 DPI. The 64-bit
  // variables let the range be checked before the sizes are narrowed to int.
  int64_t w = b->Width(), h = b->Height();
  if (h < w) {
    h = LuRound(static_cast<double>(h) / dy * dx);
    fParams.SetDpiY(dx);
  } else {
    w = LuRound(static_cast<double>(w) / dx * dy);
    fParams.SetDpiX(dy);
  }
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return;
  if (FilteredAdjustDPI) {
    // Indices and bits cannot be interpolated.
    if (b->PixelFormat() == lu1g || b->PixelFormat() == lu8p) b->SetPixelFormat(lu24RGB);
    b->Resample(static_cast<int>(w), static_cast<int>(h), rfFastLinear);
  } else {
    b->Resample(static_cast<int>(w), static_cast<int>(h), rfNearest);
  }
}

void TLumoraIO::AfterLoad()
{
  ToView([this] {
    if (fView) fView->IOImageChanged();
  });
  if (TLuBitmap* b = Bitmap()) b->SetModified(false);
  ToView([this] {
    // With more than one layer the view keeps its modified flag, since the other layers may hold
    // changes that this load did not replace.
    if (fView && fView->IOLayersCount() == 1) fView->IOSetModified(false);
  });
}

// ==============================================================================================
// Open dialog

std::string TLumoraIO::ExecuteOpenDialog(const std::string& initialDir, const std::string& fileName, bool alwaysAnimate,
                                         int filterIndex, const std::string& extendedFilters, const std::string& title,
                                         const std::string& filter, int filterDefault, int autoSetFilterFileType,
                                         TLuShowFormats showFormats)
{
  TLuOpenDialogRequest request;
  request.InitialDir = initialDir;
  request.FileName = fileName;
  request.AlwaysAnimate = alwaysAnimate;
  request.FilterIndex = filterIndex;
  request.ExtendedFilters = extendedFilters;
  request.Title = title;
  request.Filter = filter;
  request.FilterDefault = filterDefault;
  request.AutoSetFilterFileType = autoSetFilterFileType;
  request.ShowFormats = showFormats;
  request.AutoAdjustDPI = AutoAdjustDPI;
  request.FilteredAdjustDPI = FilteredAdjustDPI;
  // A cancelled dialog leaves the parameters untouched. Otherwise the chosen frame is stored but
  // nothing is loaded; a later load of the returned name picks the index up from fParams.
  if (!LuRunOpenDialog(request)) return {};
  fParams.SetImageIndex(request.FrameIndex);
  return request.FileName;
}

// ==============================================================================================
// Workers

void TLuIOThread::Start(TLumoraIO& io, TLuBitmap* target, std::function<void()> operation)
{
  // Held until the thread object is stored. The new thread takes the same lock first, so it cannot
  // run its operation or finish before its entry is complete.
  std::lock_guard<std::mutex> guard(io.fThreadsLock);
  io.ReapWorkers();
  auto& worker = io.fWorkers.emplace_back();
  worker.Target = target;
  ++io.fRunning;
  // The pointer stays valid because std::list does not move its elements when others are added or
  // erased.
  TLumoraIO::TWorker* self = &worker;
  try {
    worker.Thread = std::thread([&io, self, op = std::move(operation)] {
      {
        std::lock_guard<std::mutex> g(io.fThreadsLock);
        // Must be set before the operation runs: Bitmap and IsWorkerThread recognise the worker by
        // this id, and without it the load would start yet another worker.
        self->Id = std::this_thread::get_id();
      }
      const int finishCalls = tFinishCalls;
      std::string error;
      try {
        op();
      } catch (const std::exception& e) {
        io.fAbort = true;
        error = e.what();
      } catch (...) {
        io.fAbort = true;
        error = "Unknown error";
      }
      // A load that failed before it announced its end still tells the view it is over.
      if (tFinishCalls == finishCalls) {
        // An exception leaving a thread function ends the process, and it would also skip the
        // count below, so errors from the notification are swallowed.
        try {
          io.NotifyFinish(lujobNothingLoaded);
        } catch (...) {
        }
      }
      std::lock_guard<std::mutex> g(io.fThreadsLock);
      if (!error.empty()) io.fLastWorkerError = error;
      // From here on the thread no longer counts as a worker, so this has to come after the last
      // notification. Done and the count change under one lock, so a waiter that sees 0 finds
      // every entry ready to be joined.
      self->Done = true;
      if (--io.fRunning == 0) io.fAllDone.notify_all();
    });
  } catch (...) {
    // Undoes the registration when the thread could not be created; otherwise waiters would wait
    // for a worker that never runs.
    --io.fRunning;
    io.fWorkers.pop_back();
    throw;
  }
}

void TLumoraIO::ReapWorkers()
{
  for (auto it = fWorkers.begin(); it != fWorkers.end();) {
    if (it->Done) {
      // Joining while the lock is held cannot deadlock: Done is set in the worker's last locked
      // section, so the worker needs the lock no more.
      if (it->Thread.joinable()) it->Thread.join();
      it = fWorkers.erase(it);
    } else {
      ++it;
    }
  }
}

bool TLumoraIO::IsWorkerThread() const
{
  std::lock_guard<std::mutex> guard(fThreadsLock);
  const auto self = std::this_thread::get_id();
  for (const auto& w : fWorkers)
    if (!w.Done && w.Id == self) return true;
  return false;
}

int TLumoraIO::RunningThreads() const
{
  std::lock_guard<std::mutex> guard(fThreadsLock);
  return fRunning;
}

void TLumoraIO::WaitThreads(bool abort)
{
  if (IsWorkerThread()) {
    // A worker cannot wait for itself.
    if (abort) fAbort = true;
    return;
  }
  while (true) {
    {
      std::unique_lock<std::mutex> lock(fThreadsLock);
      // Set again on every pass, because a worker just entering LoadStreamFrame clears the flag
      // and would miss a single request.
      if (abort) fAbort = true;
      if (fRunning > 0) fAllDone.wait_for(lock, std::chrono::milliseconds(50), [this] { return fRunning == 0; });
      if (fRunning == 0) {
        ReapWorkers();
        return;
      }
    }
    // Runs outside the lock, since pending callbacks may call methods that take fThreadsLock
    // themselves.
    if (fDispatcher) fDispatcher->ProcessPending();
  }
}

std::string TLumoraIO::LastWorkerError() const
{
  std::lock_guard<std::mutex> guard(fThreadsLock);
  // Returns a copy made under the lock. A later successful load does not clear the text.
  return fLastWorkerError;
}

// ==============================================================================================
// Bitmap loading through a temporary component

namespace {

// The temporary component has no view, so the load is synchronous and done when load returns.
// Parameters, file name and type are copied back and the owner is notified even if the result is
// false; an exception skips all of that.
template <typename TLoad>
bool LoadThroughComponent(TLuBitmap& bitmap, TIOParams* params, TLoad load)
{
  // A bitmap without a pixel format gets 24-bit RGB before the component sees it.
  if (bitmap.PixelFormat() == luNull) bitmap.SetPixelFormat(lu24RGB);
  TLumoraIO io(&bitmap);
  io.AutoAdjustDPI = LuGlobalSettings().AutoAdjustResolution;
  io.OnProgress = bitmap.OnProgress;
  if (params) io.Params() = *params;
  const bool ok = load(io);
  if (params) *params = io.Params();
  bitmap.FileName = io.Params().FileName;
  bitmap.FileType = io.Params().FileType;
  if (bitmap.Owner()) bitmap.Owner()->BitmapRepaintRequest(&bitmap);
  if (bitmap.OnChange) bitmap.OnChange(&bitmap);
  return ok;
}

}  // namespace

bool LuLoadBitmapFromFile(TLuBitmap& bitmap, const std::string& fileName, TIOParams* params)
{
  return LoadThroughComponent(bitmap, params, [&](TLumoraIO& io) { return io.LoadFromFile(fileName, true); });
}

bool LuLoadBitmapFromStream(TLuBitmap& bitmap, TLuStream* stream, TIOParams* params)
{
  if (!stream) LuRaiseError(luerrInvalidSource);
  return LoadThroughComponent(bitmap, params, [&](TLumoraIO& io) { return io.LoadStreamOfType(stream, 0); });
}

bool LuLoadBitmapFromBuffer(TLuBitmap& bitmap, const void* buffer, int64_t length, TIOParams* params)
{
  if (!buffer || length < 1) LuRaiseError(luerrInvalidSource);
  // The stream may live on the stack because the load finishes before this function returns.
  TLuMemoryStream stream(buffer, length);
  return LoadThroughComponent(bitmap, params, [&](TLumoraIO& io) { return io.LoadStreamOfType(&stream, 0); });
}

}  // namespace lumora
