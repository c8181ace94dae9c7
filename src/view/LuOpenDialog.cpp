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

namespace {

// Message-table words used by the preview, with the English text when the table has none.
std::string Word(int number, const char* fallback)
{
  std::string w = LuMsgWord(number);
  return w.empty() ? std::string(fallback) : w;
}
constexpr int kWordColors = 57, kWordFile = 128, kWordMem = 129, kWordPixels = 142, kWordFrames = 143;

std::vector<std::string> Split(const std::string& s, char sep)
{
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// Inserts thousands separators into a plain decimal number ("1234567.25" -> "1,234,567.25").
std::string GroupDigits(const std::string& number)
{
  const size_t dot = number.find('.');
  const std::string whole = number.substr(0, dot);
  const size_t lead = (!whole.empty() && whole[0] == '-') ? 1 : 0;
  std::string out = whole.substr(0, lead);
  const size_t digits = whole.size() - lead;
  for (size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0) out += ',';
    out += whole[lead + i];
  }
  if (dot != std::string::npos) out += number.substr(dot);
  return out;
}

// A number with Decimals decimals and thousands separators.
std::string FormatNumber(double value, int decimals)
{
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return GroupDigits(buf);
}

std::string SizeText(int64_t size)
{
  if (size < 1024) return FormatNumber(static_cast<double>(size), 0) + " Bytes";
  if (size < 10485760) return FormatNumber(static_cast<double>(size / 1024), 0) + " KB";
  if (size < 1073741824) return FormatNumber(static_cast<double>(size) / 1048576.0, 2) + " MB";
  return FormatNumber(static_cast<double>(size) / 1073741824.0, 2) + " GB";
}

std::string BmpDetail(int headerKind)
{
  switch (headerKind) {
    case 0: return "v1";
    case 1: return "v3";
    case 2: return "OS/2 v1";
    case 3: return "OS/2 v2";
    case 5: return "v4";
    case 6: return "v5";
    default: return {};
  }
}

// The detail of the first line: the TIFF compression, interlacing of GIF and PNG, the JPEG
// colour space, the BMP header version.
std::string FormatDetail(const TIOParams& params)
{
  static const char* const kTiff[] = {"Uncompressed", "Huffman", "Group 3 Fax", "Group 3 Fax 2D", "Group 4 Fax",
                                      "LZW", "Jpeg v5", "Jpeg", "PackBits RLE", "Zip", "Deflate", "JPEG2000", "WebP"};
  switch (params.FileType) {
    case luftBMP: return BmpDetail(params.BMP_HeaderKind);
    case luftTIFF:
      return params.TIFF_CompressionKind >= 0 && params.TIFF_CompressionKind <= 12 ? kTiff[params.TIFF_CompressionKind]
                                                                                  : std::string();
    case luftGIF: return params.GIF_IsInterlaced ? "Interlaced" : std::string();
    case luftPNG: return params.PNG_IsInterlaced ? "Interlaced" : std::string();
    case luftJPEG:
      switch (params.JPEG_FileColorModel) {
        case 1: return "Gray Scale";
        case 2: return "YCbCr";
        case 3: return "CMYK";
        case 4: return "YCbCrK";
        default: return {};
      }
    default: return {};
  }
}

std::string Upper(std::string s)
{
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

// ==============================================================================================
// Toolkit-free helpers

std::vector<TLuFilterEntry> LuSplitFilter(const std::string& filter)
{
  std::vector<TLuFilterEntry> out;
  if (filter.empty()) return out;
  const auto items = Split(filter, '|');
  for (size_t i = 0; i + 1 < items.size(); i += 2) out.push_back({items[i], items[i + 1]});
  return out;
}

std::string LuFirstPatternExt(const std::string& patterns)
{
  std::string first = patterns.substr(0, patterns.find(';'));
  if (first.rfind("*.", 0) == 0) first.erase(0, 2);
  return first == "*" ? std::string() : first;
}

std::array<std::string, 3> LuPreviewLabels(const TIOParams& params, int64_t fileSize)
{
  std::array<std::string, 3> labels;
  if (params.FileType == 0) return labels;

  // Line 1: format, first suffix, detail.
  const auto info = FormatInfoFor(params.FileType);
  const std::string title = info ? info->FormatTitle : std::string();
  const std::string suffix = info ? Upper(info->Extensions.substr(0, info->Extensions.find(';'))) : std::string();
  const std::string detail = FormatDetail(params);
  labels[0] = title + " (" + suffix + (detail.empty() ? "" : " " + detail) + ")";
  if (params.LoadIncomplete) labels[0] += ", incomplete";

  // Line 2: size, colours, frames.
  const int w = params.OriginalWidth > 0 ? params.OriginalWidth : params.Width;
  const int h = params.OriginalHeight > 0 ? params.OriginalHeight : params.Height;
  const int spp = params.SamplesPerPixel, bps = params.BitsPerSample;
  std::string colors;
  if (spp == 3 && bps == 16) {
    colors = "48 bit " + Word(kWordColors, "Colors");
  } else if (spp == 3 && bps == 32) {
    colors = "RGB HDR";
  } else {
    const int64_t bits = (spp == 4 && bps == 8) ? 24 : static_cast<int64_t>(spp) * bps;
    // Depths beyond what a double holds cannot come from a sound file; they are left out.
    if (bits > 0 && bits <= 1023) colors = FormatNumber(std::ldexp(1.0, static_cast<int>(bits)), 0) + " " + Word(kWordColors, "Colors");
  }
  labels[1] = std::to_string(w) + " x " + std::to_string(h) + " " + Word(kWordPixels, "pixels");
  if (!colors.empty()) labels[1] += ", " + colors;
  if (params.ImageCount > 1) labels[1] += ", " + std::to_string(params.ImageCount) + " " + Word(kWordFrames, "frames");

  // Line 3: file size and the size of the picture in memory (24 bits, or 1 for bitmaps).
  const int64_t b = (spp == 1 && bps == 1) ? 1 : 24;
  const int64_t mem = ((b * std::max(w, 0) + 31) / 32) * 4 * std::max(h, 0);
  labels[2] = SizeText(fileSize) + " (" + Word(kWordFile, "File") + "), " + SizeText(mem) + " (" + Word(kWordMem, "Mem") + ")";
  return labels;
}

QStringList LuToolkitNameFilters(const std::string& filter)
{
  // The toolkit reads the patterns from the last parentheses of a name filter, separated by
  // spaces, and (with HideNameFilterDetails) shows the text before them: the description
  // keeps its own pattern summary.
  QStringList out;
  for (const TLuFilterEntry& e : LuSplitFilter(filter)) {
    QStringList patterns;
    for (const std::string& p : Split(e.Patterns, ';')) {
      if (p.empty()) continue;
      patterns << (p == "*.*" ? QStringLiteral("*") : QString::fromStdString(p));
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    out << QString::fromStdString(e.Description) + QStringLiteral(" (") + patterns.join(' ') + QStringLiteral(")");
  }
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
      Ok = IO.LoadFileOfType(Name, 0);               // by content
      if (!Ok && !Cancelled) Ok = IO.LoadFromFile(Name, false);  // by extension
    } catch (const std::exception&) {
      Ok = false;  // a file that cannot be opened simply has no preview
    }
  }
};

TLuOpenPreviewPanel::~TLuOpenPreviewPanel()
{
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
  Cancel();
  fShown = false;
  for (QLabel* l : fLabels) l->clear();
  if (TLuBitmap* bmp = fView->Bitmap()) bmp->FreeImage();
  fView->Update();
}

void TLuOpenPreviewPanel::Cancel()
{
  if (fJob) {
    fJob->Cancelled = true;
    fJob->IO.SetAbortFlag(true);  // readers stop at their next progress report
    fJob.reset();
    QApplication::restoreOverrideCursor();
  }
  // Threads that have ended are joined; the others are joined when they end or at the end.
  for (auto it = fWorkers.begin(); it != fWorkers.end();) {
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
  if (!fi.isFile()) {
    emit PreviewFinished(false);
    return false;
  }
  auto job = std::make_shared<TJob>();
  job->Name = fi.absoluteFilePath().toStdString();
  job->FileSize = fi.size();
  job->Width = std::max(fView->width(), 1);
  job->Height = std::max(fView->height(), 1);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  fJob = job;
  // The result comes back through the panel's event queue; a panel gone by then drops it.
  fWorkers.emplace_back(std::thread([this, job] {
                          job->Run();
                          job->Done = true;
                          QMetaObject::invokeMethod(this, [this, job] { Finish(job); }, Qt::QueuedConnection);
                        }),
                        job);
  return true;
}

void TLuOpenPreviewPanel::Finish(const std::shared_ptr<TJob>& job)
{
  if (job != fJob) return;  // superseded or cancelled
  fJob.reset();
  QApplication::restoreOverrideCursor();
  Cancel();  // joins the finished threads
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
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (fJob && !fJob->Done) QThread::msleep(1);
  }
  return !fJob && fShown;
}

// ==============================================================================================
// Dialog

void TLuOpenFileDialog::accept()
{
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
  if (!value.empty()) AutoSetFilter = false;
}

bool TOpenLumoraDialog::Execute()
{
  const std::string filter = Filter();
  const QStringList names = LuToolkitNameFilters(filter);
  const std::vector<TLuFilterEntry> entries = LuSplitFilter(filter);
  int index = LuInitialFilterIndex(filter, FileName, FilterDefault, FilterIndex);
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
  const auto entryOf = [names, shownNames](const QString& f) {
    const int whole = static_cast<int>(names.indexOf(f));
    return whole >= 0 ? whole : static_cast<int>(shownNames.indexOf(f.simplified()));
  };

  TLuOpenPreviewPanel* panel = nullptr;
  if (!ModernDialog && ExtendedDialog) {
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

  dlg.adjustSize();
  QWidget* ownerWindow = fOwner ? fOwner->window() : nullptr;
  if (DialogCentering == lucOwnerFormCenter && ownerWindow) {
    dlg.move(ownerWindow->frameGeometry().center() - dlg.rect().center());
  } else if (DialogCentering != lucDefaultPosition) {
    QScreen* screen = ownerWindow ? ownerWindow->screen() : QGuiApplication::primaryScreen();
    if (screen) dlg.move(screen->availableGeometry().center() - dlg.rect().center());
  }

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
  if (OnClose) OnClose(this);
  if (result != QDialog::Accepted) return false;
  const QStringList files = dlg.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) return false;
  FileName = files.front().toStdString();
  const int chosen = entryOf(dlg.selectedNameFilter());
  if (chosen >= 0) FilterIndex = chosen + 1;
  fSelectedFrame = panel ? panel->SelectedFrame() : 0;
  return true;
}

// ==============================================================================================
// Installation

namespace {

std::mutex& AnswerLock()
{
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
    std::lock_guard<std::mutex> guard(AnswerLock());
    Answer() = std::move(answer);
  }
  LuInstallOpenDialog();
}

}  // namespace lumora
