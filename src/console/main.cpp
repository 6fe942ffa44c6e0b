// The program: one window, one serial port, one thread. Takes no arguments
// and keeps no settings.
#include "console/main_form.h"
#include "toolkit/application.h"

int main(int argc, char** argv) {
  TApplication App(argc, argv);
  MainForm = new TMainForm();
  App.Run(*MainForm);
  // The port is left as it is: the system releases it with the process.
  delete MainForm;
  return 0;
}
