#include "app/HuebridgeApplication.h"

#include <QMessageBox>
#include <exception>

namespace huebridge {

namespace {

THbMessageSink& Sink()
{
  static THbMessageSink sink;
  return sink;
}

// Showing an error while another one is being shown (a paint event failing again behind the
// message box) would stack boxes without end; the later ones are dropped.
bool gShowing = false;

}  // namespace

void HbSetMessageSink(THbMessageSink sink) { Sink() = std::move(sink); }

void HbShowMessage(const QString& text, bool isError)
{
  if (Sink()) {
    Sink()(text, isError);
    return;
  }
  if (gShowing) return;
  gShowing = true;
  struct TReset {
    ~TReset() { gShowing = false; }
  } reset;
  QWidget* parent = QApplication::activeWindow();
  if (isError) {
    QMessageBox::critical(parent, QString::fromUtf8(kAppTitle), text);
  } else {
    QMessageBox::information(parent, QString::fromUtf8(kAppTitle), text);
  }
}

void HbRunGuarded(const std::function<void()>& handler)
{
  try {
    handler();
  } catch (const std::exception& e) {
    HbShowMessage(QString::fromUtf8(e.what()), true);
  } catch (...) {
    HbShowMessage(QStringLiteral("Unknown error"), true);
  }
}

THuebridgeApplication::THuebridgeApplication(int& argc, char** argv) : QApplication(argc, argv)
{
  setApplicationName(QStringLiteral("Huebridge"));
  setApplicationDisplayName(QString::fromUtf8(kAppTitle));
}

bool THuebridgeApplication::notify(QObject* receiver, QEvent* event)
{
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    HbShowMessage(QString::fromUtf8(e.what()), true);
  } catch (...) {
    HbShowMessage(QStringLiteral("Unknown error"), true);
  }
  return false;
}

}  // namespace huebridge
