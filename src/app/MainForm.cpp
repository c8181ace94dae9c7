#include "app/MainForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QStatusBar>
#include <algorithm>
#include <exception>

#include "app/HuebridgeApplication.h"
#include "io/LumoraIO.h"
#include "ui_MainForm.h"
#include "view/LuOpenDialog.h"

namespace huebridge {

using namespace lumora;

namespace {

QString Text(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TMainForm>())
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
  connect(ui->btnMatch, &QPushButton::clicked, this, on(&TMainForm::btnMatchClick));
  connect(ui->trkAmount, &QSlider::valueChanged, this, on(&TMainForm::SettingChange));
  connect(ui->chkPreserveLum, &QCheckBox::toggled, this, on(&TMainForm::SettingChange));
  connect(ui->btnReset, &QPushButton::clicked, this, on(&TMainForm::btnResetClick));
  connect(ui->btnPaste, &QPushButton::clicked, this, on(&TMainForm::btnPasteClick));

  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  FormCreate();
}

TMainForm::~TMainForm() { FormDestroy(); }

TLumoraView* TMainForm::rozSource() const { return ui->rozSource; }
TLumoraView* TMainForm::rozDest() const { return ui->rozDest; }
QString TMainForm::StatusText() const { return fStatusPanel->text(); }

// ---------------------------------------------------------------- helpers

void TMainForm::SetStatus(const QString& text) { fStatusPanel->setText(text); }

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
  try {
    TLumoraIO* io = view->IO();
    const bool loaded = io->LoadFromFile(name, true);
    // A refused image: the message box says why (size limit, temporary storage, memory).
    if (!io->Params().LoadRefusal.empty())
      HbShowMessage(QStringLiteral("\"%1\" cannot be loaded: %2")
                        .arg(QFileInfo(QString::fromStdString(name)).fileName(),
                             QString::fromStdString(io->Params().LoadRefusal)),
                    true);
    // A partly decoded image is shown, but reported as not fully loaded.
    return loaded && !io->Params().LoadIncomplete;
  } catch (const std::exception& e) {
    // A file that cannot be opened: the message tells why; the caller keeps its state sound.
    HbShowMessage(QString::fromUtf8(e.what()), true);
    return false;
  }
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
  const bool ok = amount == 0 ||
                  src->Proc()->TransferColors(dst->ViewBitmap(), destMask, sourceMask, amount, ui->chkPreserveLum->isChecked());
  if (ok) {
    fMatched = true;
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
}

void TMainForm::btnLoadSourceClick()
{
  const std::string name =
      rozSource()->IO()->ExecuteOpenDialog({}, {}, false, 0, {}, {}, {}, -1, -1, lusfImagesOnly);
  if (name.empty()) return;
  const bool ok = LoadInto(rozSource(), name);
  // The backup is what the view shows, whatever the load left there.
  fBackupBitmap->Assign(rozSource()->ViewBitmap());
  fHadSourceSelection = false;
  fMatched = false;
  SetStatus(ok ? Text(texts::kSourceLoaded)
               : Text(texts::kLoadFailed).arg(QStringLiteral("Source"), QFileInfo(QString::fromStdString(name)).fileName()));
}

void TMainForm::btnLoadDestClick()
{
  const std::string name = rozDest()->IO()->ExecuteOpenDialog({}, {}, false, 0, {}, {}, {}, -1, -1, lusfImagesOnly);
  if (name.empty()) return;
  rozDest()->LayersClear(true);
  const bool ok = LoadInto(rozDest(), name);
  rozDest()->SetMouseInteractLayers(0);
  cmbSelectChange();
  fMatched = false;
  SetStatus(ok ? Text(texts::kDestLoaded)
               : Text(texts::kLoadFailed).arg(QStringLiteral("Destination"),
                                              QFileInfo(QString::fromStdString(name)).fileName()));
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

}  // namespace huebridge
