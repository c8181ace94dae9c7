// Drops onto the window from another program over a real X server: a private Xvfb, the drag
// source program hb_drag_source, and xdotool moving the pointer from it onto a view. Also the
// Escape key under the pointer. Skipped (exit code 77) when Xvfb or xdotool is missing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "app/AppTestSupport.h"
#include "app/MainForm.h"

namespace huebridge::test {
namespace {

using namespace lumora;

// Runs Program with Args, keeping the window's event loop going; its standard output, or a
// null string when it did not end within the time.
QString RunTool(const QString& program, const QStringList& args, int ms = 10000)
{
  QProcess p;
  p.start(program, args);
  QDeadlineTimer deadline(ms);
  while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    p.waitForFinished(10);
  }
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(1000);
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

void Pump(int ms) { QTest::qWait(ms); }

class XdndDropTest : public THbWindowTest {
public:
  void SetUp() override
  {
    THbWindowTest::SetUp();
    WriteFixtures({40, 30}, {64, 48});
    NewForm({1000, 600});
    fForm->move(150, 120);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
    Pump(100);
  }

  // Starts the drag source with Args at the screen's top left, presses on it, moves the pointer
  // to the centre of View and releases there. The action the source saw accepted, once the
  // window has handled the drop.
  QString DragOnto(TLumoraView* view, QStringList args)
  {
    TDropCounter drops;
    QProcess source;
    source.start(QString::fromLocal8Bit(qgetenv("HB_DRAG_SOURCE")), QStringList{"--at", "0,0"} + args);
    if (!source.waitForStarted(5000)) return QStringLiteral("no drag source");
    const QString action = DragFromSource(source, view);
    // An accepted drop is handled once the window has asked the source for its data.
    QDeadlineTimer deadline(5000);
    while (action != QLatin1String("ignore") && drops.Count == 0 && !deadline.hasExpired())
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    Pump(50);
    source.kill();
    source.waitForFinished(1000);
    return action;
  }

private:
  // Counts drops that reach the window.
  struct TDropCounter : QObject {
    int Count = 0;
    TDropCounter() { qApp->installEventFilter(this); }
    ~TDropCounter() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
      if (e->type() == QEvent::Drop) ++Count;
      return false;
    }
  };

  QString DragFromSource(QProcess& source, TLumoraView* view)
  {
    // Its window is up when xdotool finds it.
    if (RunTool(QStringLiteral("xdotool"), {"search", "--sync", "--onlyvisible", "--name", "^drag source$"}).isEmpty())
      return QStringLiteral("no drag source window");
    const QPoint to = view->mapToGlobal(view->rect().center());
    RunTool(QStringLiteral("xdotool"), {"mousemove",
                                        "40",
                                        "40",
                                        "mousedown",
                                        "1",
                                        "mousemove",
                                        "50",
                                        "45",
                                        "sleep",
                                        "0.2",
                                        "mousemove",
                                        QString::number(to.x() - 20),
                                        QString::number(to.y() - 10),
                                        "sleep",
                                        "0.2",
                                        "mousemove",
                                        QString::number(to.x()),
                                        QString::number(to.y()),
                                        "sleep",
                                        "0.3",
                                        "mouseup",
                                        "1"});
    // The source prints the action when the drop is over.
    QDeadlineTimer deadline(10000);
    while (!source.canReadLine() && source.state() != QProcess::NotRunning && !deadline.hasExpired()) {
      QApplication::processEvents(QEventLoop::AllEvents, 20);
      source.waitForReadyRead(10);
    }
    return source.canReadLine() ? QString::fromUtf8(source.readLine()).trimmed() : QStringLiteral("drag source hung");
  }
};

TEST_F(XdndDropTest, AFileDroppedOnEachViewLoadsAsTheButtonLoadsIt)
{
  struct Case {
    const char* Button;
    bool SourceView;
    const char* Status;
    bool Move;  // the source proposes a move: the window still only copies
  };
  const Case cases[] = {
      {"btnLoadSource", true, texts::kSourceLoaded, false},
      {"btnLoadDest", false, texts::kDestLoaded, false},
      {"btnLoadSource", true, texts::kSourceLoaded, true},
  };
  for (const Case& c : cases) {
    TLumoraView* view = c.SourceView ? Source() : Dest();
    const std::string& file = c.SourceView ? fSource : fDest;
    QStringList args{QString::fromStdString(file)};
    if (c.Move) args.prepend("--move");
    EXPECT_EQ(DragOnto(view, args), "copy") << c.Button;
    EXPECT_EQ(fForm->StatusText(), c.Status);
    TLuBitmap dropped;
    dropped.Assign(view->ViewBitmap());
    ASSERT_FALSE(dropped.IsEmpty()) << c.Button;
    // The same file through the button gives the same image and text.
    Load(c.Button, file);
    EXPECT_EQ(fForm->StatusText(), c.Status);
    EXPECT_TRUE(SamePixels(dropped, *view->ViewBitmap())) << c.Button;
  }
  EXPECT_TRUE(SamePixels(fForm->BackupBitmap(), *Source()->ViewBitmap()));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(fSource)));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(XdndDropTest, DropsOfSeveralFilesOrOfTextAreRefusedWithTheirMessage)
{
  Load("btnLoadSource", fSource);
  const QString source = QString::fromStdString(fSource), dest = QString::fromStdString(fDest);
  struct Case {
    QStringList Args;
    QString Status;
  };
  const Case cases[] = {
      {{source, dest}, QString::fromUtf8(texts::kDropOneFile)},
      {{"--text", "hello"}, QString::fromUtf8(texts::kDropOneFile)},
      {{fDir.Dir()}, QString::fromUtf8(texts::kDropNotAFile).arg(QFileInfo(fDir.Dir()).fileName())},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DragOnto(Source(), c.Args), "ignore") << c.Args.join(' ').toStdString();
    EXPECT_EQ(fForm->StatusText(), c.Status) << c.Args.join(' ').toStdString();
  }
  EXPECT_EQ(Source()->ViewBitmap()->Width(), 40);  // still the loaded source
  EXPECT_TRUE(Messages().empty());
}

TEST_F(XdndDropTest, EscapeClearsTheSelectionUnderThePointerOrBoth)
{
  LoadBoth();
  // Without a window manager nothing gives the window the keyboard but the window itself.
  fForm->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(fForm.get()));
  auto select = [this] {
    Source()->SelectRect(1, 1, 10, 10);
    Dest()->SelectRect(1, 1, 10, 10);
  };
  auto escapeAt = [](QPoint at) {
    RunTool(QStringLiteral("xdotool"),
            {"mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.1", "key", "Escape"});
    Pump(100);
  };
  struct Case {
    const char* Where;
    QPoint At;
    bool SourceKept, DestKept;
  };
  const Case cases[] = {
      {"destination", Dest()->mapToGlobal(Dest()->rect().center()), true, false},
      {"source", Source()->mapToGlobal(Source()->rect().center()), false, true},
      {"tool bar", fForm->mapToGlobal(QPoint(5, 5)), false, false},
  };
  for (const Case& c : cases) {
    select();
    escapeAt(c.At);
    EXPECT_EQ(Source()->HasSelection(), c.SourceKept) << c.Where;
    EXPECT_EQ(Dest()->HasSelection(), c.DestKept) << c.Where;
  }
  // Each clearing is one undoable step.
  EXPECT_TRUE(fForm->Undo());
  EXPECT_TRUE(Source()->HasSelection());
  EXPECT_TRUE(Dest()->HasSelection());
}

pid_t gXvfb = -1;

void StopXvfb()
{
  if (gXvfb > 0) {
    kill(gXvfb, SIGTERM);
    waitpid(gXvfb, nullptr, 0);
    gXvfb = -1;
  }
}

// Starts a private Xvfb on a free display and points DISPLAY at it; false when it did not come up.
bool StartXvfb(const std::string& xvfb)
{
  int fds[2];
  if (pipe(fds) != 0) return false;
  gXvfb = fork();
  if (gXvfb < 0) return false;
  if (gXvfb == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execl(xvfb.c_str(), xvfb.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1400x900x24", "-nolisten", "tcp",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string display;
  char ch = 0;
  while (read(fds[0], &ch, 1) == 1 && ch != '\n') display += ch;
  close(fds[0]);
  if (display.empty()) {
    StopXvfb();
    return false;
  }
  setenv("DISPLAY", (":" + display).c_str(), 1);
  return true;
}

}  // namespace
}  // namespace huebridge::test

// The X platform's session-bus client keeps a buffer to the end of the process; it is the
// system library's, not ours, and only this program talks to a real X server.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xvfb.isEmpty() || xdotool.isEmpty() || qgetenv("HB_DRAG_SOURCE").isEmpty()) {
    std::printf("skipped: the drop tests need Xvfb, xdotool and HB_DRAG_SOURCE\n");
    return 77;
  }
  if (!huebridge::test::StartXvfb(xvfb.toStdString())) {
    std::printf("skipped: Xvfb did not start\n");
    return 77;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  const int result = RUN_ALL_TESTS();
  huebridge::test::StopXvfb();
  return result;
}
