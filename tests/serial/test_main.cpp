// Started with "--try-open <n>", the test program instead tries to open port
// n and exits with 0 when that succeeded: another process for the
// exclusive-open tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "loop/event_loop.h"
#include "serial/serial_device.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--try-open") {
    TEventLoop Loop;
    return CreateSerialDevice(Loop)->Open(std::atoi(argv[2])) ? 0 : 3;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
