// The Huebridge application object. Errors thrown by the library inside an event handler are
// caught where the event loop delivers the event and shown in a message box with their text;
// the program then goes on with the next event.
#pragma once

#include <QApplication>
#include <QString>
#include <functional>

namespace huebridge {

// The application's title, as the windows and the desktop show it.
inline constexpr const char* kAppTitle = "Huebridge Demo";

// How a message box is shown. Tests replace it to read the texts instead of clicking.
using THbMessageSink = std::function<void(const QString& text, bool isError)>;
// An empty sink restores the message box.
void HbSetMessageSink(THbMessageSink sink);
// Shows Text in a message box (an error box when IsError), parented to the active window.
void HbShowMessage(const QString& text, bool isError = false);

class THuebridgeApplication : public QApplication {
  Q_OBJECT
public:
  // Sets the application title.
  THuebridgeApplication(int& argc, char** argv);
  // Delivers the event; an exception escaping the receiver is shown and swallowed.
  bool notify(QObject* receiver, QEvent* event) override;
};

// Runs Handler and shows the text of any exception it raises, so that no exception unwinds
// through the toolkit's own frames.
void HbRunGuarded(const std::function<void()>& handler);

}  // namespace huebridge
