// The tests run inside the application object, as the program does. Started
// with "--try-open <n>", the program instead tries to open port n and exits
// with 0 when that succeeded: another process for the exclusive-open tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "serial/serial_device.h"
#include "toolkit/application.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--try-open") {
    return CreateSerialDevice()->Open(std::atoi(argv[2])) ? 0 : 3;
  }
#ifndef _WIN32
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // no screen needed
#endif
  testing::InitGoogleTest(&argc, argv);
  TApplication App(argc, argv);
  return RUN_ALL_TESTS();
}
