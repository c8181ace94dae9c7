// Huebridge: a desktop colour-transfer tool. Sets the application title, shows the main
// window and runs the event loop.
#include "app/HuebridgeApplication.h"
#include "app/MainForm.h"

int main(int argc, char** argv)
{
  huebridge::THuebridgeApplication app(argc, argv);
  huebridge::TMainForm form;
  form.show();
  return app.exec();
}
