#include "app/MainForm.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QToolButton>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <algorithm>
#include <exception>

#include "app/HuebridgeApplication.h"
#include "common/LuGlobalSettings.h"
#include "io/LuCubeLut.h"
#include "io/LuFileFormats.h"
#include "io/LuImageSave.h"
#include "io/LumoraIO.h"
#include "proc/LuColorTransfer.h"
#include "ui_MainForm.h"
#include "view/LuOpenDialog.h"

namespace huebridge {

using namespace lumora;

namespace {

QString Text(const char* s) { return QString::fromUtf8(s); }

THbSaveDialogs& SaveDialogs()
{
  static THbSaveDialogs dialogs;
  return dialogs;
}

// The save dialog's filter from the registered writers ("Title (*.a *.b);;...").
QString SaveFilter()
{
  TLuFilterOptions options;
  options.SaveDialog = true;
  options.ShowFormats = lusfImagesOnly;
  const QStringList parts = QString::fromStdString(LuBuildFileFilter(options)).split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString title = parts[i];
    title.truncate(title.lastIndexOf(QLatin1String(" (")) < 0 ? title.size() : title.lastIndexOf(QLatin1String(" (")));
    filters << title + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   QLatin1Char(')');
  }
  return filters.join(QStringLiteral(";;"));
}

// The extensions an entry of a dialog filter lists ("JPEG Image (*.jpeg *.jpg)": jpeg, jpg).
QStringList FilterExtensions(const QString& entry)
{
  QStringList out;
  const qsizetype open = entry.lastIndexOf(QLatin1Char('(')), close = entry.lastIndexOf(QLatin1Char(')'));
  if (open < 0 || close < open) return out;
  for (const QString& pattern : entry.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts))
    if (pattern.startsWith(QLatin1String("*."))) out << pattern.mid(2);
  return out;
}

// The entry of Filters that lists Suffix, else the first.
QString FilterEntryFor(const QString& filters, const QString& suffix)
{
  const QStringList entries = filters.split(QStringLiteral(";;"));
  for (const QString& entry : entries)
    if (FilterExtensions(entry).contains(suffix, Qt::CaseInsensitive)) return entry;
  return entries.value(0);
}

// Asks for the file to save to. A name typed without an extension takes the first one of the
// file type chosen in the dialog (else Fallback).
QString AskSaveName(QWidget* parent, const QString& title, const QString& filter, const QString& suggested,
                    const QString& fallback)
{
  QString selected = FilterEntryFor(filter, QFileInfo(suggested).suffix());
  const auto& ask = SaveDialogs().FileName;
  QString name = ask ? ask(title, filter, suggested, selected)
                     : QFileDialog::getSaveFileName(parent, title, suggested, filter, &selected);
  if (!name.isEmpty() && QFileInfo(name).suffix().isEmpty())
    name += QLatin1Char('.') + FilterExtensions(selected).value(0, fallback);
  return name;
}

bool SameFile(const QString& a, const std::string& b)
{
  if (b.empty()) return false;
  const QFileInfo fa(a), fb(QString::fromStdString(b));
  return fa.exists() && fb.exists() && fa.canonicalFilePath() == fb.canonicalFilePath();
}

}  // namespace

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TMainForm>()),
      fStatisticsCache(std::make_unique<TLuStatisticsCache>())
{
  // The tool bar is laid out for Tahoma; where it is missing, faces of about its width.
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                    QStringLiteral("DejaVu Sans Condensed")});
  font.setPixelSize(11);
  setFont(font);
  ui->setupUi(this);
  setWindowTitle(Text(kAppTitle));
  // The two tool-bar labels size themselves to their captions.
  ui->lblSelect->adjustSize();
  ui->lblAmount->adjustSize();

  // The status bar's one simple panel.
  fStatusPanel = new QLabel(ui->StatusBar1);
  fStatusPanel->setObjectName(QStringLiteral("StatusPanel"));
  ui->StatusBar1->addWidget(fStatusPanel, 1);

  // The source panel keeps its width when the window is resized; the destination takes the rest.
  ui->Splitter1->setStretchFactor(0, 0);
  ui->Splitter1->setStretchFactor(1, 1);
  ui->Splitter1->setSizes({480, std::max(1, width() - 480 - ui->Splitter1->handleWidth())});

  for (TLumoraView* view : {ui->rozSource, ui->rozDest}) {
    view->SetSelectionBase(lusbBitmap);
    view->SetAutoShrink(true);
    view->SetBackground(clGray);
    view->Update();
  }

  // Colour management of embedded profiles, on by default: a photo shows the colours its file
  // means. The action sets the library's setting, again before each load of the window (the
  // setting is process-wide).
  fColorManage = new QAction(Text(texts::kColorManage), this);
  fColorManage->setObjectName(QStringLiteral("actColorManage"));
  fColorManage->setCheckable(true);
  fColorManage->setChecked(true);
  fColorManage->setToolTip(Text(texts::kColorManageTip));
  addAction(fColorManage);
  LuGlobalSettings().EnableCMS = true;
  connect(fColorManage, &QAction::toggled, this, [](bool on) { LuGlobalSettings().EnableCMS = on; });
  // Shown as a check box at the right of the status bar, where the tool bar's fixed layout
  // leaves it room at any window width.
  auto* colorManageBox = new QCheckBox(fColorManage->text(), ui->StatusBar1);
  colorManageBox->setObjectName(QStringLiteral("chkColorManage"));
  colorManageBox->setToolTip(fColorManage->toolTip());
  colorManageBox->setChecked(fColorManage->isChecked());
  connect(colorManageBox, &QCheckBox::toggled, fColorManage, &QAction::setChecked);
  connect(fColorManage, &QAction::toggled, colorManageBox, &QCheckBox::setChecked);
  ui->StatusBar1->addPermanentWidget(colorManageBox);

  // The open dialog of both views (an answer installed by a test still comes first).
  LuInstallOpenDialog();

  // Handlers run guarded: a library error becomes a message box, never an exception in the
  // toolkit's frames.
  auto on = [this](void (TMainForm::*handler)()) {
    return [this, handler] { HbRunGuarded([this, handler] { (this->*handler)(); }); };
  };
  connect(ui->btnLoadSource, &QPushButton::clicked, this, on(&TMainForm::btnLoadSourceClick));
  connect(ui->btnLoadDest, &QPushButton::clicked, this, on(&TMainForm::btnLoadDestClick));
  connect(ui->cmbSelect, &QComboBox::currentIndexChanged, this, on(&TMainForm::cmbSelectChange));
  // The actions that change the window's state are recorded for undo around their handlers.
  auto recorded = [this](const char* caption, void (TMainForm::*handler)()) {
    return [this, caption, handler] { Recorded(caption, handler); };
  };
  connect(ui->btnMatch, &QPushButton::clicked, this, recorded("Match Colors", &TMainForm::btnMatchClick));
  connect(ui->trkAmount, &QSlider::valueChanged, this, recorded("Amount", &TMainForm::SettingChange));
  connect(ui->chkPreserveLum, &QCheckBox::toggled, this, recorded("Preserve Luminance", &TMainForm::SettingChange));
  connect(ui->btnReset, &QPushButton::clicked, this, recorded("Reset", &TMainForm::btnResetClick));
  connect(ui->btnPaste, &QPushButton::clicked, this, recorded("Paste into Destination", &TMainForm::btnPasteClick));
  SetUpExtras();

  // "Save Result..." right of "Paste into Destination"; its menu also exports the LUT.
  fSaveButton = new QToolButton(ui->btnPaste->parentWidget());
  fSaveButton->setObjectName(QStringLiteral("btnSaveResult"));
  fSaveAction = new QAction(Text(texts::kSaveResult), this);
  fSaveAction->setObjectName(QStringLiteral("actSaveResult"));
  fExportLutAction = new QAction(Text(texts::kExportLut), this);
  fExportLutAction->setObjectName(QStringLiteral("actExportLut"));
  auto* menu = new QMenu(fSaveButton);
  menu->addAction(fSaveAction);
  menu->addAction(fExportLutAction);
  fSaveButton->setMenu(menu);
  fSaveButton->setText(Text(texts::kSaveResult));
  connect(fSaveButton, &QToolButton::clicked, fSaveAction, &QAction::trigger);
  fSaveButton->setPopupMode(QToolButton::MenuButtonPopup);
  const QRect paste = ui->btnPaste->geometry();
  fSaveButton->setGeometry(paste.right() + 6, paste.top(), 104, paste.height());
  connect(fSaveAction, &QAction::triggered, this, on(&TMainForm::btnSaveResultClick));
  connect(fExportLutAction, &QAction::triggered, this, on(&TMainForm::ExportLutClick));
  auto* saveKey = new QShortcut(QKeySequence::Save, this);
  connect(saveKey, &QShortcut::activated, fSaveAction, &QAction::trigger);

  KeepControlsReachable();
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  FormCreate();
}

TMainForm::~TMainForm()
{
  TearDownExtras();
  FormDestroy();
}

TLumoraView* TMainForm::rozSource() const { return ui->rozSource; }
TLumoraView* TMainForm::rozDest() const { return ui->rozDest; }
QString TMainForm::StatusText() const { return fStatusPanel->text(); }

// ---------------------------------------------------------------- helpers

void TMainForm::SetStatus(const QString& text)
{
  fStatusPanel->setText(text);
  UpdateSaveActions();
}

void TMainForm::UpdateSaveActions()
{
  if (!fSaveAction) return;
  fSaveAction->setEnabled(fBackupBitmap && !fBackupBitmap->IsEmpty());
  fSaveButton->setEnabled(fSaveAction->isEnabled());
  fExportLutAction->setEnabled(fMatched && fBackupBitmap && !fBackupBitmap->IsEmpty() &&
                               !rozDest()->ViewBitmap()->IsEmpty());
}

void TMainForm::KeepControlsReachable()
{
  // The tool bar's controls sit at fixed places: the window never gets narrower than the last
  // of them, and neither view can be squeezed away.
  int right = 0;
  for (const QWidget* w : ui->pnlTop->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    right = std::max(right, w->geometry().right() + 1);
  ui->pnlTop->setMinimumWidth(right + kToolBarMargin);
  ui->Splitter1->setChildrenCollapsible(false);
  for (TLumoraView* view : {ui->rozSource, ui->rozDest}) view->setMinimumSize(kMinViewSize, kMinViewSize);
}

TLuMouseInteract TMainForm::SelectedTool() const
{
  switch (ui->cmbSelect->currentIndex()) {
    case 0: return miSelect;
    case 1: return miSelectCircle;
    case 2: return miSelectLasso;
    default: return miSelectMagicWand;
  }
}

int TMainForm::Amount() const { return ui->trkAmount->value(); }

void TMainForm::RemovePastedLayers()
{
  if (rozDest()->LayersCount() < 2) return;
  rozDest()->LayersClear(false);
  rozDest()->SetMouseInteractLayers(0);
  cmbSelectChange();
}

bool TMainForm::LoadInto(TLumoraView* view, const std::string& name)
{
  LuGlobalSettings().EnableCMS = fColorManage->isChecked();
  // A selection drawn on the image shown means nothing on the one that replaces it (the mask
  // would only be cropped to the new size and sampled by the next match).
  view->ClearSelection();
  // The reader writes into the view's bitmap, and one of the same size keeps its storage: the
  // rows a cut file lacks would show the previous image. A file whose content is an image starts
  // from none; any other (missing, unreadable, not an image) leaves the picture shown.
  if (DetectFileFormat(name) != 0) {
    view->ViewBitmap()->FreeImage();
    view->Update();
  }
  bool loaded = false;
  try {
    TLumoraIO* io = view->IO();
    loaded = io->LoadFromFile(name, true);
    // A refused image: the message box says why (size limit, temporary storage, memory).
    if (!io->Params().LoadRefusal.empty())
      HbShowMessage(QStringLiteral("\"%1\" cannot be loaded: %2")
                        .arg(QFileInfo(QString::fromStdString(name)).fileName(),
                             QString::fromStdString(io->Params().LoadRefusal)),
                    true);
    // A partly decoded image is shown, but reported as not fully loaded.
    loaded = loaded && !io->Params().LoadIncomplete;
  } catch (const std::exception& e) {
    // A file that cannot be opened: the message tells why; the caller keeps its state sound.
    HbShowMessage(QString::fromUtf8(e.what()), true);
  }
  // A view the load left empty goes back to the zoom it starts at, the one for nothing to fit,
  // rather than keeping the zoom of the image it showed before.
  if (view->ViewBitmap()->IsEmpty()) view->ApplyZoom(view->Layout().ComputeFitZoom());
  UpdateZoomLabels();
  return loaded;
}

void TMainForm::RunMatch()
{
  TLumoraView* src = rozSource();
  TLumoraView* dst = rozDest();
  if (fBackupBitmap->IsEmpty() || dst->ViewBitmap()->IsEmpty()) return;

  // Every match starts from the loaded source, so amount changes never accumulate.
  src->ClearSelection();
  src->ViewBitmap()->Assign(fBackupBitmap.get());

  const TLuMask* sourceMask = fHadSourceSelection ? fSavedSourceMask.get() : nullptr;
  const TLuMask* destMask = dst->HasSelection() ? dst->SelMask() : nullptr;
  const int amount = Amount();
  // At 0 % the restored source is the result: the transfer itself refuses an amount of 0.
  const bool ok = amount == 0 || src->Proc()->TransferColors(dst->ViewBitmap(), destMask, sourceMask, amount,
                                                             ui->chkPreserveLum->isChecked(), fStatisticsCache.get());
  if (ok) {
    fMatched = true;
    fMatchedDestSelection = destMask != nullptr;
    if (destMask) fMatchedDestMask->Assign(destMask);
    SetStatus(QString::asprintf(texts::kMatched, amount));
  } else {
    SetStatus(Text(texts::kMatchFailed));
  }

  if (fHadSourceSelection) {
    src->SelMask()->Assign(fSavedSourceMask.get());
    src->SelectionFromMask();
  }
  src->Update();
}

// ---------------------------------------------------------------- handlers

void TMainForm::FormCreate()
{
  fBackupBitmap = std::make_unique<TLuBitmap>();
  fSavedSourceMask = std::make_unique<TLuMask>();
  fMatchedDestMask = std::make_unique<TLuMask>();
  fHadSourceSelection = false;
  fMatched = false;
  {
    const QSignalBlocker block(ui->cmbSelect);
    ui->cmbSelect->setCurrentIndex(1);
  }
  cmbSelectChange();
  SetStatus(Text(texts::kLoadBoth));
}

void TMainForm::FormDestroy()
{
  fBackupBitmap.reset();
  fSavedSourceMask.reset();
  fMatchedDestMask.reset();
}

void TMainForm::btnLoadSourceClick()
{
  const std::string name = rozSource()->IO()->ExecuteOpenDialog({.ShowFormats = lusfImagesOnly});
  if (name.empty()) return;
  LoadSourceFile(name);
}

void TMainForm::LoadSourceFile(const std::string& name)
{
  SetShowBefore(false);
  BeginWork(texts::kLoading);
  const bool ok = LoadInto(rozSource(), name);
  EndWork();
  ClearHistory();
  // The backup is what the view shows, whatever the load left there.
  fBackupBitmap->Assign(rozSource()->ViewBitmap());
  fHadSourceSelection = false;
  fMatched = false;
  SetStatus(
      ok ? Text(texts::kSourceLoaded)
         : Text(texts::kLoadFailed).arg(QStringLiteral("Source"), QFileInfo(QString::fromStdString(name)).fileName()));
}

void TMainForm::btnLoadDestClick()
{
  const std::string name = rozDest()->IO()->ExecuteOpenDialog({.ShowFormats = lusfImagesOnly});
  if (name.empty()) return;
  LoadDestFile(name);
}

void TMainForm::LoadDestFile(const std::string& name)
{
  SetShowBefore(false);
  rozDest()->LayersClear(true);
  BeginWork(texts::kLoading);
  const bool ok = LoadInto(rozDest(), name);
  EndWork();
  ClearHistory();
  rozDest()->SetMouseInteractLayers(0);
  cmbSelectChange();
  fMatched = false;
  SetStatus(ok ? Text(texts::kDestLoaded)
               : Text(texts::kLoadFailed)
                     .arg(QStringLiteral("Destination"), QFileInfo(QString::fromStdString(name)).fileName()));
}

void TMainForm::cmbSelectChange()
{
  const TLuMouseInteract tool = SelectedTool();
  rozSource()->SetMouseInteractGeneral(tool);
  // While a pasted layer is present the destination keeps its layer tools.
  if (rozDest()->LayersCount() <= 1) rozDest()->SetMouseInteractGeneral(tool);
}

void TMainForm::btnMatchClick()
{
  if (fBackupBitmap->IsEmpty() || rozDest()->ViewBitmap()->IsEmpty()) {
    HbShowMessage(Text(texts::kLoadFirst));
    return;
  }
  RemovePastedLayers();
  fHadSourceSelection = rozSource()->HasSelection();
  if (fHadSourceSelection) fSavedSourceMask->Assign(rozSource()->SelMask());
  RunMatch();
}

void TMainForm::SettingChange()
{
  ui->lblAmount->setText(QString::asprintf(texts::kAmount, Amount()));
  ui->lblAmount->adjustSize();
  if (fMatched) {
    RemovePastedLayers();
    RunMatch();
  }
}

void TMainForm::btnResetClick()
{
  if (fBackupBitmap->IsEmpty()) return;
  RemovePastedLayers();
  rozSource()->ClearSelection();
  rozSource()->ViewBitmap()->Assign(fBackupBitmap.get());
  rozSource()->Update();
  fHadSourceSelection = false;
  fMatched = false;
  SetStatus(Text(texts::kRestored));
}

void TMainForm::btnPasteClick()
{
  TLuBitmap* source = rozSource()->ViewBitmap();
  if (source->IsEmpty() || rozDest()->ViewBitmap()->IsEmpty()) return;
  RemovePastedLayers();
  rozDest()->ClearSelection();

  const int index = rozDest()->AddImageLayer(*source, -1, -1, 0, 0);
  TLuLayer* background = rozDest()->GetLayer(0);
  TLuLayer* layer = rozDest()->GetLayer(index);
  // Half the destination's height in its bottom-right corner, with the source's aspect. A
  // stored size of 0 would read back as the bitmap's own size, so sizes stay at least 1.
  layer->SetHeight(std::max(1, background->Height() / 2));
  const double aspect = static_cast<double>(source->Width()) / source->Height();
  layer->SetWidth(static_cast<int>(std::max<int64_t>(1, LuRound(aspect * layer->Height()))));
  layer->SetPosX(background->Width() - layer->Width());
  layer->SetPosY(background->Height() - layer->Height());

  rozDest()->SetMouseInteractGeneral(0);
  rozDest()->SetMouseInteractLayers(mlMoveLayers | mlResizeLayers);
  rozDest()->Update();
  SetStatus(Text(texts::kPasted));
}

// ---------------------------------------------------------------- saving

void HbSetSaveDialogs(THbSaveDialogs dialogs) { SaveDialogs() = std::move(dialogs); }

void TMainForm::btnSaveResultClick()
{
  // While "Before" shows the loaded source, the result waits aside.
  TLuBitmap* result = fShowingBefore && fAfterBitmap ? fAfterBitmap.get() : rozSource()->ViewBitmap();
  if (!fSaveAction->isEnabled() || result->IsEmpty()) return;
  const TIOParams& loaded = rozSource()->IO()->Params();
  const QFileInfo source(QString::fromStdString(loaded.FileName));
  const QString ext = LuSaveFileTypeFor(loaded.FileName) ? source.suffix() : QStringLiteral("png");
  const QString suggested =
      QDir(source.absolutePath()).filePath(source.completeBaseName() + QStringLiteral("_matched.") + ext);
  const THbSaveDialogs& dialogs = SaveDialogs();
  const QString title = Text(texts::kSaveResult).remove(QStringLiteral("..."));
  const QString name = AskSaveName(this, title, SaveFilter(), suggested, QStringLiteral("png"));
  if (name.isEmpty()) return;
  const std::string file = name.toStdString();

  // The loaded images are only replaced when the user says so.
  const std::string dest = rozDest()->IO()->Params().FileName;
  if (SameFile(name, loaded.FileName) || SameFile(name, dest)) {
    const bool isSource = SameFile(name, loaded.FileName);
    QString question =
        Text(texts::kOverwriteLoaded)
            .arg(QFileInfo(name).fileName(), isSource ? QStringLiteral("source") : QStringLiteral("destination"));
    // A multi-page file loses its other frames: the question says so.
    const int frames = (isSource ? loaded : rozDest()->IO()->Params()).ImageCount;
    if (frames > 1) question += QLatin1Char(' ') + Text(texts::kOverwriteFrames).arg(frames);
    const bool yes =
        dialogs.Confirm ? dialogs.Confirm(question) : QMessageBox::question(this, title, question) == QMessageBox::Yes;
    if (!yes) return;
  }
  TLuSaveOptions options;
  options.Metadata = &loaded;
  if (LuSaveFileTypeFor(file) == luftJPEG) {
    int quality = fJpegQuality;
    bool ok = false;
    if (dialogs.JpegQuality) {
      ok = dialogs.JpegQuality(quality);
    } else {
      quality = QInputDialog::getInt(this, title, Text(texts::kJpegQuality), fJpegQuality, 1, 100, 1, &ok);
    }
    if (!ok) return;
    fJpegQuality = quality;
    options.JpegQuality = quality;
  }
  std::string error;
  if (!LuSaveToFile(*result, file, options, error)) {
    HbShowMessage(QString::fromStdString(error), true);
    return;
  }
  SetStatus(Text(texts::kSaved).arg(QDir::toNativeSeparators(name)));
}

void TMainForm::ExportLutClick()
{
  if (!fExportLutAction->isEnabled()) return;
  // The transform the last match applied: the loaded source's sample to the destination's. The
  // destination is its background image: a pasted layer, when current, is the view's bitmap.
  TLuBitmap* destImage = rozDest()->GetLayer(0)->LayerBitmap();
  const TLuMask* sourceMask = fHadSourceSelection ? fSavedSourceMask.get() : nullptr;
  const TLuMask* destMask = fMatchedDestSelection ? fMatchedDestMask.get() : nullptr;
  const SampleStatistics reference = ComputeSampleStatistics(destImage, destMask);
  const SampleStatistics source = ComputeSampleStatistics(fBackupBitmap.get(), sourceMask);
  if (!reference.Valid || !source.Valid) {
    HbShowMessage(Text(texts::kMatchFailed), true);
    return;
  }
  const TransferParameters params =
      ComputeTransferParameters(reference, source, ui->chkPreserveLum->isChecked(), Amount());

  const QFileInfo loaded(QString::fromStdString(rozSource()->IO()->Params().FileName));
  const QString suggested = QDir(loaded.absolutePath()).filePath(loaded.completeBaseName() + QStringLiteral(".cube"));
  const QString title = Text(texts::kExportLut).remove(QStringLiteral("..."));
  const QString filter = QStringLiteral("3D LUT (*.cube)");
  const QString name = AskSaveName(this, title, filter, suggested, QStringLiteral("cube"));
  if (name.isEmpty()) return;
  std::string error;
  const std::string lutTitle = "Huebridge match of " + loaded.fileName().toStdString();
  if (!LuSaveCubeLut(name.toStdString(), params, lutTitle, error)) {
    HbShowMessage(QString::fromStdString(error), true);
    return;
  }
  SetStatus(Text(texts::kLutExported).arg(QDir::toNativeSeparators(name)));
}

}  // namespace huebridge
