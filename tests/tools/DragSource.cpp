// A drag source for trying drops on a real X server, as a file manager would offer them:
//
//   hb_drag_source [--at X,Y] [--move] [--text TEXT] [FILE...]
//
// shows a small window (at X,Y, default 0,0) and starts a drag when the mouse is pressed on it:
// a text/uri-list of the files, or plain text with --text, offering to copy, move or link, and
// proposing a move with --move (as a file manager does with Shift held). When the drag is
// dropped it prints the action the target accepted ("copy", "move", "link" or "ignore") and stays
// five seconds more, since the target asks for the data after the drop. Not part of the product.
#include <QApplication>
#include <QDrag>
#include <QFileInfo>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class TDragSource : public QWidget {
public:
  TDragSource(QList<QUrl> urls, QString text, bool move) : fUrls(std::move(urls)), fText(std::move(text)), fMove(move)
  {
    setWindowTitle(QStringLiteral("drag source"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::darkGreen);
    setPalette(p);
  }

protected:
  void mousePressEvent(QMouseEvent* event) override
  {
    if (event->button() != Qt::LeftButton) return;
    auto* mime = new QMimeData;
    if (!fUrls.isEmpty()) mime->setUrls(fUrls);
    if (!fText.isNull()) mime->setText(fText);
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const Qt::DropAction action =
        drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, fMove ? Qt::MoveAction : Qt::CopyAction);
    const char* name = action == Qt::CopyAction   ? "copy"
                       : action == Qt::MoveAction ? "move"
                       : action == Qt::LinkAction ? "link"
                                                  : "ignore";
    std::printf("%s\n", name);
    std::fflush(stdout);
    QTimer::singleShot(5000, qApp, &QApplication::quit);
  }

private:
  QList<QUrl> fUrls;
  QString fText;
  bool fMove;
};

}  // namespace

int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  QList<QUrl> urls;
  QString text;
  QPoint at(0, 0);
  bool move = false;
  const QStringList args = app.arguments().mid(1);
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--text") && i + 1 < args.size()) {
      text = args[++i];
    } else if (args[i] == QLatin1String("--move")) {
      move = true;
    } else if (args[i] == QLatin1String("--at") && i + 1 < args.size()) {
      const QStringList xy = args[++i].split(QLatin1Char(','));
      if (xy.size() == 2) at = QPoint(xy[0].toInt(), xy[1].toInt());
    } else {
      urls << QUrl::fromLocalFile(QFileInfo(args[i]).absoluteFilePath());
    }
  }
  TDragSource source(urls, text, move);
  source.setGeometry(at.x(), at.y(), 100, 80);
  source.show();
  return app.exec();
}
