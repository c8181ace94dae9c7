/*
 * Shows a modal file dialog with a side panel that previews the selected file, and installs it as
 * the open-dialog hook. A hook call either asks a stored answer function or fills a dialog object
 * from the request, runs it and copies the choice back. While the dialog runs, each selection
 * change cancels the load in progress and starts a worker thread with a job of its own; a queued
 * call brings the result back to the panel's thread, where the widgets are touched. The current
 * job pointer decides which result still counts, and the worker list keeps threads and jobs alive
 * until they are joined.
 */
#include "view/LuOpenDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "common/LuMessages.h"
#include "io/LuFileFormats.h"
#include "io/LumoraIO.h"
#include "view/LumoraView.h"

namespace lumora {

// Keeps the order of LuNameFilterTexts, since Execute maps a 1-based FilterIndex to position index
// - 1 in this list.
QStringList LuToolkitNameFilters(const std::string& filter)
{
  QStringList out;
  for (const std::string& name : LuNameFilterTexts(filter)) out << QString::fromStdString(name);
  return out;
}

// ==============================================================================================
// Preview panel

TLuOpenPreviewPanel::TLuOpenPreviewPanel(QWidget* parent) : QWidget(parent)
{
  setObjectName(QStringLiteral("PreviewPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 0, 0, 0);

  auto* picture = new QWidget(this);
  picture->setObjectName(QStringLiteral("PicturePanel"));
  auto* pictureLayout = new QVBoxLayout(picture);
  pictureLayout->setContentsMargins(0, 0, 0, 0);
  fView = new TLumoraView(picture);
  fView->setObjectName(QStringLiteral("LumoraView"));
  fView->SetAutoShrink(true);
  fView->SetBackground(clBtnFace);
  fView->setMinimumSize(200, 180);
  pictureLayout->addWidget(fView, 1);
  for (int i = 0; i < 3; ++i) {
    fLabels[static_cast<size_t>(i)] = new QLabel(picture);
    fLabels[static_cast<size_t>(i)]->setObjectName(QStringLiteral("PicLabel%1").arg(i + 1));
    pictureLayout->addWidget(fLabels[static_cast<size_t>(i)]);
  }
  layout->addWidget(picture, 1);

  auto* info = new QWidget(this);
  info->setObjectName(QStringLiteral("InfoPanel"));
  auto* infoLayout = new QVBoxLayout(info);
  infoLayout->setContentsMargins(0, 0, 0, 0);
  fPreviewCheck = new QCheckBox(tr("Preview"), info);
  fPreviewCheck->setObjectName(QStringLiteral("PreviewCheck"));
  fPreviewCheck->setChecked(true);
  infoLayout->addWidget(fPreviewCheck);
  layout->addWidget(info);
  // Connected after setChecked, so building the panel does not trigger it. Switching the box off
  // cancels a running load as well; switching it on loads nothing until the next selection change.
  connect(fPreviewCheck, &QCheckBox::toggled, this, [this](bool on) {
    if (!on) ClearPreview();
  });
  ClearPreview();
}

// One preview load: a component of its own (no view), the file and the preview's size.
struct TLuOpenPreviewPanel::TJob {
  std::string Name;
  int64_t FileSize = 0;
  int Width = 0, Height = 0;
  TLumoraIO IO;
  bool Ok = false;
  // Set by the worker once Run has returned. Cancel reads it to tell which threads can be joined
  // with hardly any wait.
  std::atomic<bool> Done{false};
  std::atomic<bool> Cancelled{false};

  void Run()
  {
    try {
      TIOParams& p = IO.Params();
      // The preview's size: readers that can decode smaller (JPEG) do so.
      p.RequestedSizeEnabled = Width > 0 && Height > 0;
      p.RequestedWidth = Width;
      p.RequestedHeight = Height;
      p.JPEG_Scale = 0;
      p.FileType = 0;
      Ok = IO.LoadFileOfType(Name, 0);                           // by content
      // The second attempt is skipped after a cancel, because an aborted first attempt also
      // reports failure and would otherwise start the load again.
      if (!Ok && !Cancelled) Ok = IO.LoadFromFile(Name, false);  // by extension
    } catch (const std::exception&) {
      // The exception has to end here: Run is called on a bare std::thread, where one that escapes
      // terminates the process.
      Ok = false;  // a file that cannot be opened simply has no preview
    }
  }
};

TLuOpenPreviewPanel::~TLuOpenPreviewPanel()
{
  // The running load is told to stop first, so that the joins below are short. Every worker
  // captures this panel and posts to it, so all of them must have ended before the base destructor
  // runs; QObject then discards the queued Finish calls still pending.
  Cancel();
  for (auto& [thread, job] : fWorkers) thread.join();
}

bool TLuOpenPreviewPanel::PreviewEnabled() const { return fPreviewCheck->isChecked(); }

QString TLuOpenPreviewPanel::LabelText(int index) const
{
  return index >= 0 && index < 3 ? fLabels[static_cast<size_t>(index)]->text() : QString();
}

void TLuOpenPreviewPanel::ClearPreview()
{
  // Cancelling comes first, so a load under way cannot fill the view again after it was emptied. A
  // load dropped this way emits no PreviewFinished.
  Cancel();
  fShown = false;
  for (QLabel* l : fLabels) l->clear();
  if (TLuBitmap* bmp = fView->Bitmap()) bmp->FreeImage();
  fView->Update();
}

void TLuOpenPreviewPanel::Cancel()
{
  // fJob is set exactly while an override cursor of this panel is in place, so each
  // setOverrideCursor gets one restore, here or in Finish.
  if (fJob) {
    fJob->Cancelled = true;
    fJob->IO.SetAbortFlag(true);  // readers stop at their next progress report
    // Only the panel's claim on the job goes away. The worker list and the thread's own lambda
    // still share it, so the decoder stays valid until the thread is through with it.
    fJob.reset();
    QApplication::restoreOverrideCursor();
  }
  // Threads that have ended are joined; the others are joined when they end or at the end.
  for (auto it = fWorkers.begin(); it != fWorkers.end();) {
    // A thread that is not done is left in the list instead of being waited for, which keeps the
    // dialog responsive. Several cancelled loads can therefore be winding down at once.
    if (it->second->Done) {
      it->first.join();
      it = fWorkers.erase(it);
    } else {
      ++it;
    }
  }
}

bool TLuOpenPreviewPanel::PreviewFile(const QString& path)
{
  ClearPreview();
  const QFileInfo fi(path);
  // Directories and vanished files end here too. The signal is emitted before the function
  // returns, unlike the one for a real load, which arrives through the event loop.
  if (!fi.isFile()) {
    emit PreviewFinished(false);
    return false;
  }
  auto job = std::make_shared<TJob>();
  job->Name = fi.absoluteFilePath().toStdString();
  job->FileSize = fi.size();
  // At least 1 in each direction, since Run requests a reduced size only when both are above 0.
  job->Width = std::max(fView->width(), 1);
  job->Height = std::max(fView->height(), 1);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Set before the thread starts; Finish compares its job with this pointer.
  fJob = job;
  // The result comes back through the panel's event queue; a panel gone by then drops it.
  fWorkers.emplace_back(std::thread([this, job] {
                          job->Run();
                          // Done must be set before the call is posted, so that Finish, which runs
                          // on the panel's thread, finds this worker ready to be joined.
                          job->Done = true;
                          QMetaObject::invokeMethod(
                              this, [this, job] { Finish(job); }, Qt::QueuedConnection);
                        }),
                        job);
  return true;
}

void TLuOpenPreviewPanel::Finish(const std::shared_ptr<TJob>& job)
{
  // A result may already be queued when its load is cancelled. By then fJob is null or points to a
  // newer job, so the late result is dropped without touching the view or the cursor.
  if (job != fJob) return;  // superseded or cancelled
  // Cleared before Cancel is called below; otherwise Cancel would treat this finished job as
  // running and restore the cursor a second time.
  fJob.reset();
  QApplication::restoreOverrideCursor();
  Cancel();  // joins the finished threads
  // The job outlives the removal of its worker entry, because the queued lambda that called Finish
  // holds a share of it.
  TLuBitmap* loaded = job->IO.Bitmap();
  // A partly decoded image is shown too, and its labels say so.
  const bool show = (job->Ok || job->IO.Params().LoadIncomplete) && loaded && !loaded->IsEmpty();
  if (show) {
    fView->Bitmap()->AssignImage(loaded, true);
    fView->IOImageChanged();
    const auto labels = LuPreviewLabels(job->IO.Params(), job->FileSize);
    for (size_t i = 0; i < labels.size(); ++i) fLabels[i]->setText(QString::fromStdString(labels[i]));
  }
  fShown = show;
  emit PreviewFinished(show);
}

bool TLuOpenPreviewPanel::WaitForPreview(int timeoutMs)
{
  QElapsedTimer timer;
  timer.start();
  while (fJob && timer.elapsed() < timeoutMs) {
    // Finish is delivered as a queued event, so without processing events here fJob would never be
    // cleared by a finished load.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Sleeps only while the worker is still decoding; once it is done, the next pass can pick up
    // the queued result at once.
    if (fJob && !fJob->Done) QThread::msleep(1);
  }
  // After a timeout fJob is still set, so the result is false and the load goes on in the
  // background.
  return !fJob && fShown;
}

// ==============================================================================================
// Dialog

void TLuOpenFileDialog::accept()
{
  // Asked before QFileDialog handles the press, so it can be called for a name that the base class
  // then refuses.
  if (CanClose && !CanClose()) return;
  QFileDialog::accept();
}

std::string TOpenLumoraDialog::Filter() const
{
  if (!AutoSetFilter) return fFilter;
  TLuFilterOptions o;
  o.SaveDialog = false;
  o.ShowFormats = ShowFormats;
  o.AutoSetFilterFileType = AutoSetFilterFileType;
  o.ExtendedFilters = ExtendedFilters;
  return LuBuildFileFilter(o);
}

void TOpenLumoraDialog::SetFilter(const std::string& value)
{
  fFilter = value;
  // An empty value clears the stored text but does not turn AutoSetFilter back on; a caller has to
  // do that itself.
  if (!value.empty()) AutoSetFilter = false;
}

bool TOpenLumoraDialog::Execute()
{
  const std::string filter = Filter();
  const QStringList names = LuToolkitNameFilters(filter);
  const std::vector<TLuFilterEntry> entries = LuSplitFilter(filter);
  int index = LuInitialFilterIndex(filter, FileName, FilterDefault, FilterIndex);
  // Forces the 1-based index into the list: with 5 filters an index of 9 becomes 1, and with no
  // filters it becomes 0, in which case names[index - 1] below is not reached.
  if (index < 1 || index > names.size()) index = names.isEmpty() ? 0 : 1;
  FilterIndex = index;
  DefaultExt = LuFilterDefaultExt(filter, index, DefaultExt, FileName);

  TLuOpenFileDialog dlg(fOwner, QString::fromStdString(Title), QString::fromStdString(InitialDir));
  dlg.setObjectName(QStringLiteral("OpenLumoraDialog"));
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.setOption(QFileDialog::DontUseNativeDialog, !ModernDialog);
  dlg.setOption(QFileDialog::HideNameFilterDetails, true);
  dlg.setSizeGripEnabled(EnableSizing);
  if (!names.isEmpty()) {
    dlg.setNameFilters(names);
    dlg.selectNameFilter(names[index - 1]);
  }
  dlg.setDefaultSuffix(QString::fromStdString(DefaultExt));
  if (!FileName.empty()) dlg.selectFile(QString::fromStdString(FileName));

  // The entry of a name filter the dialog reports: whole, or as shown without its patterns
  // (toolkit versions differ in which one they hand back).
  QStringList shownNames;
  for (const TLuFilterEntry& e : entries) shownNames << QString::fromStdString(e.Description).simplified();
  // Gives the 0-based entry, or -1 when neither form matches. The lists are captured by value, so
  // the copy held by the signal handler does not depend on these locals.
  const auto entryOf = [names, shownNames](const QString& f) {
    const int whole = static_cast<int>(names.indexOf(f));
    return whole >= 0 ? whole : static_cast<int>(shownNames.indexOf(f.simplified()));
  };

  TLuOpenPreviewPanel* panel = nullptr;
  if (!ModernDialog && ExtendedDialog) {
    // The cast yields null when the dialog has no grid layout, and the dialog then runs without a
    // panel. Otherwise the panel takes a new last column over all rows, and the dialog owns it as
    // its parent.
    if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) {
      panel = new TLuOpenPreviewPanel(&dlg);
      grid->addWidget(panel, 0, grid->columnCount(), grid->rowCount(), 1);
    }
  }

  QObject::connect(&dlg, &QFileDialog::currentChanged, &dlg, [this, panel](const QString& path) {
    if (panel && panel->PreviewEnabled()) panel->PreviewFile(path);
    if (OnSelectionChange) OnSelectionChange(this);
  });
  QObject::connect(&dlg, &QFileDialog::directoryEntered, &dlg, [this](const QString&) {
    if (OnFolderChange) OnFolderChange(this);
  });
  QObject::connect(&dlg, &QFileDialog::filterSelected, &dlg, [this, &dlg, entryOf, entries](const QString& f) {
    const int i = entryOf(f);
    if (i < 0 || i >= static_cast<int>(entries.size())) return;
    // Index and extension are updated before OnTypeChange, so the handler sees the new values.
    // They stay changed even if the user then cancels.
    FilterIndex = i + 1;
    DefaultExt = LuFirstPatternExt(entries[static_cast<size_t>(i)].Patterns);
    dlg.setDefaultSuffix(QString::fromStdString(DefaultExt));
    if (OnTypeChange) OnTypeChange(this);
  });
  dlg.CanClose = [this] {
    bool canClose = true;
    if (OnCanClose) OnCanClose(this, canClose);
    return canClose;
  };

  // Fixes the size first, because the centring below uses dlg.rect(). An 800 x 600 dialog has its
  // centre at (399, 299); over an owner centred at (960, 540) it moves to (561, 241).
  dlg.adjustSize();
  QWidget* ownerWindow = fOwner ? fOwner->window() : nullptr;
  if (DialogCentering == lucOwnerFormCenter && ownerWindow) {
    dlg.move(ownerWindow->frameGeometry().center() - dlg.rect().center());
  } else if (DialogCentering != lucDefaultPosition) {
    // Also reached for lucOwnerFormCenter when there is no owner window; the primary screen is
    // used then.
    QScreen* screen = ownerWindow ? ownerWindow->screen() : QGuiApplication::primaryScreen();
    if (screen) dlg.move(screen->availableGeometry().center() - dlg.rect().center());
  }

  // Clears both pointers on every way out, including an exception from an event handler. Being
  // declared after dlg, it is destroyed first, so the pointers are null before the dialog goes
  // away.
  struct TShown {
    TOpenLumoraDialog& self;
    ~TShown()
    {
      self.fDialog = nullptr;
      self.fPanel = nullptr;
    }
  } shown{*this};
  fDialog = &dlg;
  fPanel = panel;
  fSelectedFrame = 0;
  if (OnShow) OnShow(this);
  const int result = dlg.exec();
  // Called for a cancelled dialog too, and before FileName takes the chosen name.
  if (OnClose) OnClose(this);
  if (result != QDialog::Accepted) return false;
  const QStringList files = dlg.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) return false;
  FileName = files.front().toStdString();
  const int chosen = entryOf(dlg.selectedNameFilter());
  // An unrecognised filter text leaves FilterIndex as it was.
  if (chosen >= 0) FilterIndex = chosen + 1;
  fSelectedFrame = panel ? panel->SelectedFrame() : 0;
  return true;
}

// ==============================================================================================
// Installation

namespace {

std::mutex& AnswerLock()
{
  // A function-local static is created on first use and thread-safely, so the hook does not depend
  // on the order in which globals are initialised.
  static std::mutex m;
  return m;
}
TLuOpenDialogAnswer& Answer()
{
  static TLuOpenDialogAnswer a;
  return a;
}

bool RunOpenDialog(TLuOpenDialogRequest& request)
{
  TLuOpenDialogAnswer answer;
  {
    std::lock_guard<std::mutex> guard(AnswerLock());
    // Copied so that the answer runs without the lock held; it may then call LuSetOpenDialogAnswer
    // itself without a deadlock.
    answer = Answer();
  }
  if (answer) {
    const std::string name = answer(request);
    if (name.empty()) return false;
    request.FileName = name;
    request.FrameIndex = 0;
    return true;
  }
  // A dialog needs the widget application and its thread.
  auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
  // Widgets may only be used on the application's thread, so a call from another thread, or
  // without a QApplication, returns false just as a cancelled dialog does.
  if (!app || QThread::currentThread() != app->thread()) return false;

  TOpenLumoraDialog dlg(QApplication::activeWindow());
  dlg.ModernDialog = request.ModernDialog;
  dlg.InitialDir = request.InitialDir;
  dlg.FileName = request.FileName;
  dlg.AlwaysAnimate = request.AlwaysAnimate;
  dlg.EnableSizing = request.EnableSizing;
  if (!request.Filter.empty()) dlg.SetFilter(request.Filter);
  dlg.AutoSetFilterFileType = request.AutoSetFilterFileType;
  dlg.FilterDefault = request.FilterDefault;
  dlg.FilterIndex = request.FilterIndex;
  dlg.AutoAdjustDPI = request.AutoAdjustDPI;
  dlg.FilteredAdjustDPI = request.FilteredAdjustDPI;
  dlg.ExtendedFilters = request.ExtendedFilters;
  dlg.ShowFormats = request.ShowFormats;
  if (!request.Title.empty()) dlg.Title = request.Title;
  if (!dlg.Execute()) return false;
  request.FileName = dlg.FileName;
  request.FrameIndex = dlg.SelectedFrame();
  return true;
}

}  // namespace

void LuInstallOpenDialog() { LuSetOpenDialogHook(RunOpenDialog); }

void LuSetOpenDialogAnswer(TLuOpenDialogAnswer answer)
{
  {
    // The lock covers only the exchange of the stored function. The hook is installed in either
    // case, so an empty answer leads to the real dialog.
    std::lock_guard<std::mutex> guard(AnswerLock());
    Answer() = std::move(answer);
  }
  LuInstallOpenDialog();
}

}  // namespace lumora
