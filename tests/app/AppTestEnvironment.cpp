// The application object of the window tests (the program's own, so that its event-loop
// boundary is what the tests drive), on the offscreen platform unless one is chosen, with
// message boxes recorded instead of shown.
#include <gtest/gtest.h>

#include <memory>

#include "app/AppTestSupport.h"
#include "app/HuebridgeApplication.h"

namespace huebridge::test {

std::vector<std::pair<QString, bool>>& Messages()
{
  static std::vector<std::pair<QString, bool>> messages;
  return messages;
}

namespace {

class AppEnvironment : public ::testing::Environment {
public:
  void SetUp() override
  {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    fApp = std::make_unique<THuebridgeApplication>(fArgc, fArgv);
    HbSetMessageSink([](const QString& text, bool isError) { Messages().emplace_back(text, isError); });
  }
  void TearDown() override
  {
    HbSetMessageSink({});
    fApp.reset();
  }

private:
  int fArgc = 1;
  char fName[16] = "huebridge_test";
  char* fArgv[2] = {fName, nullptr};
  std::unique_ptr<THuebridgeApplication> fApp;
};

[[maybe_unused]] ::testing::Environment* const kAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace
}  // namespace huebridge::test
