// Huebridge: a desktop colour-transfer tool. Sets the application title, installs the
// colour-management engine, shows the main window and runs the event loop.
#include "app/HuebridgeApplication.h"
#include "app/MainForm.h"
#include "image/LuLcmsEngine.h"

int main(int argc, char** argv)
{
  huebridge::THuebridgeApplication app(argc, argv);
  lumora::LuRegisterLcmsEngine();
  huebridge::TMainForm form;
  form.show();
  return app.exec();
}
