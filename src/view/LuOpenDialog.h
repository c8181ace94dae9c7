// TOpenLumoraDialog: the file-open dialog of the input component. It is the toolkit's file
// dialog (the widget-based one, so that a side panel fits in) with the filter list built from
// the format registry and a preview panel showing the selected file with its format, size and
// colour information.
//
// LuInstallOpenDialog makes it the dialog every TLumoraIO::ExecuteOpenDialog shows; tests
// replace it with LuSetOpenDialogAnswer, a function that returns the chosen name directly.
#pragma once

#include <QFileDialog>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/LuCommon.h"
#include "io/LuIOParams.h"
#include "io/LuOpenFilter.h"
#include "view/LuOpenDialogText.h"

class QCheckBox;
class QLabel;

namespace lumora {

class TLumoraView;

// ---- the dialog's file widget and preview panel

// The preview side panel: the image of the selected file and its information lines. The file
// is decoded on a thread of its own at the preview's size (JPEG data scaled down by the codec),
// so that the dialog stays responsive; a new selection cancels the preview still loading.
class TLuOpenPreviewPanel : public QWidget {
  Q_OBJECT
public:
  explicit TLuOpenPreviewPanel(QWidget* parent = nullptr);
  ~TLuOpenPreviewPanel() override;  // cancels and waits for the loading threads

  // Clears the preview and starts loading Path (content first, then the extension); the image
  // and the labels follow when it is decoded (PreviewFinished). False when Path is no file.
  bool PreviewFile(const QString& path);
  // Runs the event loop until the preview started last has finished (at most TimeoutMs); true
  // when it shows an image.
  bool WaitForPreview(int timeoutMs = 10000);
  bool Loading() const { return fJob != nullptr; }
  void ClearPreview();
  bool PreviewEnabled() const;
  QString LabelText(int index) const;  // 0..2
  TLumoraView* View() const { return fView; }
  // Frame chosen in the preview (multi-frame files show their first frame only).
  int SelectedFrame() const { return 0; }

signals:
  // A preview load ended; Shown tells whether an image is shown.
  void PreviewFinished(bool shown);

private:
  struct TJob;
  void Cancel();
  void Finish(const std::shared_ptr<TJob>& job);

  TLumoraView* fView = nullptr;
  std::array<QLabel*, 3> fLabels{};
  QCheckBox* fPreviewCheck = nullptr;
  std::shared_ptr<TJob> fJob;  // the preview loading now, if any
  std::vector<std::pair<std::thread, std::shared_ptr<TJob>>> fWorkers;
  bool fShown = false;
};

// The file dialog with an OK check.
class TLuOpenFileDialog : public QFileDialog {
  Q_OBJECT
public:
  using QFileDialog::QFileDialog;
  // Asked when the user presses OK; false keeps the dialog open.
  std::function<bool()> CanClose;
  void accept() override;
};

// Where the dialog is placed when shown.
enum TLuDialogCentering : uint8_t { lucDefaultPosition, lucScreenCenter, lucOwnerFormCenter };

class TOpenLumoraDialog : public TLuObject {
public:
  explicit TOpenLumoraDialog(QWidget* owner = nullptr) : fOwner(owner) {}

  // ---- properties
  std::string FileName;  // preset, and the chosen file after Execute (UTF-8)
  std::string InitialDir;
  std::string Title;
  // Kept in step with the selected filter entry.
  std::string DefaultExt;
  bool AutoSetFilter = true;
  int AutoSetFilterFileType = -1;
  int FilterIndex = 1;  // 1-based; the chosen entry after Execute
  int FilterDefault = -1;
  std::string ExtendedFilters;
  TLuShowFormats ShowFormats = lusfImagesAndVideos;
  bool ModernDialog = false;   // the platform dialog, without preview
  bool ExtendedDialog = true;  // show the preview panel
  bool EnableSizing = true;
  bool AlwaysAnimate = false;  // stored: multi-frame files preview their first frame
  bool ShowAllFrames = true;   // stored, as above
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = true;
  TLuDialogCentering DialogCentering = lucScreenCenter;

  // The filter string: built from the registry while AutoSetFilter is on.
  std::string Filter() const;
  // A non-empty value turns AutoSetFilter off.
  void SetFilter(const std::string& value);

  // Shows the dialog; true when the user chose a file (FileName, FilterIndex set).
  bool Execute();
  // Frame picked in the preview (0: the first frame).
  int SelectedFrame() const { return fSelectedFrame; }
  // The dialog widget while Execute runs, else nullptr.
  TLuOpenFileDialog* Dialog() const { return fDialog; }
  TLuOpenPreviewPanel* PreviewPanel() const { return fPanel; }

  // ---- events (sender first; checked before each call)
  std::function<void(TOpenLumoraDialog* sender)> OnShow;
  std::function<void(TOpenLumoraDialog* sender)> OnClose;
  std::function<void(TOpenLumoraDialog* sender, bool& canClose)> OnCanClose;
  std::function<void(TOpenLumoraDialog* sender)> OnSelectionChange;
  std::function<void(TOpenLumoraDialog* sender)> OnFolderChange;
  std::function<void(TOpenLumoraDialog* sender)> OnTypeChange;

private:
  QWidget* fOwner;
  std::string fFilter;
  int fSelectedFrame = 0;
  TLuOpenFileDialog* fDialog = nullptr;
  TLuOpenPreviewPanel* fPanel = nullptr;
};

// LuNameFilterTexts as the toolkit's strings.
QStringList LuToolkitNameFilters(const std::string& filter);

// Makes TOpenLumoraDialog the dialog shown by every input component (calling it again is
// harmless).
void LuInstallOpenDialog();

// Replaces the dialog by Answer, which gets the request and returns the chosen file name
// (empty: cancelled). An empty Answer brings the real dialog back.
using TLuOpenDialogAnswer = std::function<std::string(const TLuOpenDialogRequest& request)>;
void LuSetOpenDialogAnswer(TLuOpenDialogAnswer answer);

}  // namespace lumora
