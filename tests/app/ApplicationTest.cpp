// The event-loop boundary: an error escaping an event handler is shown, and the program goes
// on delivering events.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include "app/AppTestSupport.h"
#include "app/HuebridgeApplication.h"
#include "common/LuCommon.h"

namespace huebridge::test {
namespace {

class TThrowing : public QObject {
public:
  int Delivered = 0;
  bool event(QEvent* e) override
  {
    if (e->type() == QEvent::User) throw lumora::ELuException("Index out of bounds (5)");
    if (e->type() == QEvent::User + 1) {
      ++Delivered;
      return true;
    }
    return QObject::event(e);
  }
};

TEST(Application, ErrorsOfHandlersAreShownAndTheLoopGoesOn)
{
  Messages().clear();
  TThrowing target;
  QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
  QCoreApplication::postEvent(&target, new QEvent(QEvent::Type(QEvent::User + 1)));
  QCoreApplication::processEvents();
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].first, "Index out of bounds (5)");
  EXPECT_TRUE(Messages()[0].second);
  EXPECT_EQ(target.Delivered, 1);

  // The guard the window's handlers run in reports the same way.
  HbRunGuarded([] { throw lumora::ELuException("Active layer does not contain a bitmap"); });
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[1].first, "Active layer does not contain a bitmap");
}

}  // namespace
}  // namespace huebridge::test
