// TMainForm: the Huebridge window. Two image views side by side (the source to adjust on the
// left, the destination whose colours are matched on the right), a tool bar that loads them,
// picks the selection tool, matches the colours with an amount and a preserve-luminance
// option, restores the source and pastes it into the destination as a layer, and a status bar
// telling the user what to do next.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

#include "app/HbUndoHistory.h"
#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "view/LumoraView.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QAction;
class QToolButton;
class QSpinBox;

namespace Ui {
class TMainForm;
}
namespace lumora {
class TLuStatisticsCache;
}

namespace huebridge {

// Status and message texts of the window.
namespace texts {
inline constexpr const char* kLoadBoth = "Load a source and destination image";
inline constexpr const char* kSourceLoaded = "Source loaded. Optionally select the area to sample";
inline constexpr const char* kDestLoaded = "Destination loaded. Optionally select the area with the colors to match";
inline constexpr const char* kMatched = "Colors matched (Amount: %d%%)";
inline constexpr const char* kMatchFailed = "Unable to match colors: a sample area contains no visible pixels";
inline constexpr const char* kRestored = "Source image restored";
inline constexpr const char* kPasted =
    "Source pasted as a layer. Drag to move or resize it. Click Match Colors to sample again";
inline constexpr const char* kLoadFirst = "Load a source and destination image first";
inline constexpr const char* kAmount = "Amount: %d%%";
// A load that returned false: %1 is the kind of image, %2 the file's name.
inline constexpr const char* kLoadFailed = "%1 \"%2\" could not be loaded (fully)";
inline constexpr const char* kColorManage = "Colour-manage images";
inline constexpr const char* kColorManageTip =
    "Convert images with an embedded colour profile to sRGB when they are loaded";
inline constexpr const char* kSaveResult = "Save Result...";
inline constexpr const char* kExportLut = "Export LUT...";
inline constexpr const char* kSaved = "Result saved to %1";
inline constexpr const char* kLutExported = "LUT exported to %1";
inline constexpr const char* kOverwriteLoaded = "\"%1\" is the loaded %2 image. Replace it with the result?";
// Added to the question when the file holds more than the one image: %1 its frame count.
inline constexpr const char* kOverwriteFrames = "It holds %1 frames, of which only the result would be kept.";
inline constexpr const char* kJpegQuality = "JPEG quality (1-100):";
// Undo and redo: %1 is the action's name.
inline constexpr const char* kUndone = "Undone: %1";
inline constexpr const char* kRedone = "Redone: %1";
inline constexpr const char* kNothingToUndo = "Nothing to undo";
inline constexpr const char* kNothingToRedo = "Nothing to redo";
// Drag and drop onto a view.
inline constexpr const char* kDropOneFile = "Drop a single image file onto a view to load it";
// %1 is what was dropped.
inline constexpr const char* kDropNotAFile = "\"%1\" is not a readable file";
inline constexpr const char* kDropBusy = "Wait for the load or match to finish, then drop the file again";
inline constexpr const char* kGripsGone = "Click the pasted layer to get its grips back";
// The zoom of a view in its caption line: %1 the percentage.
inline constexpr const char* kZoom = "Zoom %1%";
inline constexpr const char* kLoading = "Loading...";
inline constexpr const char* kMatching = "Matching colors...";
}  // namespace texts

// The dialogs of saving, replaceable so that tests answer them. An empty member keeps the
// real dialog.
struct THbSaveDialogs {
  // The file to save to (empty: cancelled), given the dialog's title, filter and suggested name;
  // Selected holds the filter entry shown first and receives the one chosen.
  std::function<QString(const QString& title, const QString& filter, const QString& suggested, QString& selected)>
      FileName;
  // The JPEG quality to use; false cancels the save.
  std::function<bool(int& quality)> JpegQuality;
  // Asks a yes/no question; true for yes.
  std::function<bool(const QString& question)> Confirm;
};
void HbSetSaveDialogs(THbSaveDialogs dialogs);

// The undo memory bound by default: four full states of a 24-megapixel, 24-bit image.
inline constexpr int64_t kDefaultUndoMemoryMB = 300;

class TMainForm : public QMainWindow {
  Q_OBJECT
public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // ---- event handlers
  void FormCreate();
  void FormDestroy();
  void btnLoadSourceClick();
  void btnLoadDestClick();
  void cmbSelectChange();
  void btnMatchClick();
  void SettingChange();
  void btnResetClick();
  void btnPasteClick();
  // Saves the source view's image (Ctrl+S) / exports the last match's transform as a .cube LUT.
  void btnSaveResultClick();
  void ExportLutClick();

  // ---- state, for whoever drives the window
  lumora::TLumoraView* rozSource() const;
  lumora::TLumoraView* rozDest() const;
  const lumora::TLuBitmap& BackupBitmap() const { return *fBackupBitmap; }
  const lumora::TLuMask& SavedSourceMask() const { return *fSavedSourceMask; }
  bool HadSourceSelection() const { return fHadSourceSelection; }
  bool Matched() const { return fMatched; }
  QString StatusText() const;
  // The checkable "Colour-manage images" action: embedded profiles are honoured in its loads.
  QAction* ColorManageAction() const { return fColorManage; }

  // ---- undo and redo over the window's actions (loading an image starts a new history)
  bool Undo();
  bool Redo();
  bool CanUndo() const { return !fUndoSteps.empty(); }
  bool CanRedo() const { return !fRedoSteps.empty(); }
  int UndoCount() const { return static_cast<int>(fUndoSteps.size()); }
  // The bound on the bytes the history keeps (the newest step is always kept). Read from the
  // setting "Undo/MemoryLimitMB" at start.
  int64_t UndoMemoryLimit() const { return fUndoLimitBytes; }
  void SetUndoMemoryLimit(int64_t bytes);
  int64_t UndoBytes() const;
  // Loads a file into a view exactly as the load buttons do after their dialog.
  void LoadSourceFile(const std::string& name);
  void LoadDestFile(const std::string& name);
  // Before/after: the source view shows the loaded source while on.
  bool ShowingBefore() const { return fShowingBefore; }
  void SetShowBefore(bool on);
  // The zoom text of View's caption line.
  QString ZoomText(const lumora::TLumoraView* view) const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // ---- the extras (MainFormExtras.cpp): shortcuts, drops, zoom, before/after, tolerance,
  // progress and the undo history
  void SetUpExtras();
  void TearDownExtras();
  // Runs Handler as one undoable action named Caption.
  void Recorded(const char* caption, void (TMainForm::*handler)());
  std::unique_ptr<THbWindowState> Capture() const;
  void Apply(const THbWindowState& state);
  void Commit(std::unique_ptr<THbWindowState> step);
  void ClearHistory();
  void TrimHistory();
  void SettleMouseActions();
  void BeginMouseAction();
  void EndMouseAction(const char* caption);
  lumora::TLumoraView* ViewUnderMouse() const;
  void ClearSelectionsUnderMouse();
  void ZoomViews(int how);
  void UpdateZoomLabels();
  void ToleranceChange();
  void ShowBefore(bool on);
  // Why a drop cannot load (empty when it can; File then names the file).
  QString DropRefusal(const class QDropEvent* event, std::string* file) const;
  void DropOnto(lumora::TLumoraView* view, class QDropEvent* event);
  void Progress(int percent);
  void BeginWork(const char* text);
  void EndWork();

  std::vector<std::unique_ptr<THbWindowState>> fUndoSteps, fRedoSteps;
  std::unique_ptr<THbWindowState> fPending;  // before a mouse action on a view
  int64_t fUndoLimitBytes = kDefaultUndoMemoryMB * 1000 * 1000;
  int fUiAmount = 100;
  bool fUiPreserveLum = false;
  bool fRestoring = false;
  bool fInAction = false;     // a recorded handler runs
  bool fMergeAmount = false;  // the newest step is a slider drag still going on
  QString fWorkText;
  bool fShowingBefore = false;
  bool fBeforeKeyHeld = false;
  std::unique_ptr<lumora::TLuBitmap> fAfterBitmap;
  QLabel* fSourceZoom = nullptr;
  QLabel* fDestZoom = nullptr;
  QProgressBar* fProgress = nullptr;
  QPushButton* fBtnBefore = nullptr;
  QSpinBox* fSpnTolerance = nullptr;
  QLabel* fLblTolerance = nullptr;
  int64_t fWorkStart = -1;  // ms since the epoch of a running load or match, else -1
  int64_t fLastPump = 0;

private:
  void SetStatus(const QString& text);
  void KeepControlsReachable();
  static constexpr int kToolBarMargin = 2;
  static constexpr int kMinViewSize = 48;
  void RemovePastedLayers();
  void RunMatch();
  // Enables saving once a source is loaded and the LUT export once a match ran.
  void UpdateSaveActions();
  // Loads Name into View; false when the load failed (a file-open error is shown).
  bool LoadInto(lumora::TLumoraView* view, const std::string& name);
  // The tool set of the drop-down's item.
  lumora::TLuMouseInteract SelectedTool() const;
  int Amount() const;

  std::unique_ptr<Ui::TMainForm> ui;
  QLabel* fStatusPanel = nullptr;
  QAction* fColorManage = nullptr;
  std::unique_ptr<lumora::TLuBitmap> fBackupBitmap;
  std::unique_ptr<lumora::TLuMask> fSavedSourceMask;
  bool fHadSourceSelection = false;
  bool fMatched = false;
  // The destination sample of the last successful match: the LUT export takes the transform
  // shown, whatever the destination's selection became since.
  std::unique_ptr<lumora::TLuMask> fMatchedDestMask;
  bool fMatchedDestSelection = false;
  // Sample statistics of the last match: amount and luminance changes re-use them while the
  // sampled pixels and weights stay the same.
  std::unique_ptr<lumora::TLuStatisticsCache> fStatisticsCache;
  QToolButton* fSaveButton = nullptr;
  QAction* fSaveAction = nullptr;
  QAction* fExportLutAction = nullptr;
  int fJpegQuality = 92;
};

}  // namespace huebridge
