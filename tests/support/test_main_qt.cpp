// The tests run inside the application object, as the program does, on Qt's
// offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>

#include "toolkit/application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  testing::InitGoogleTest(&argc, argv);
  TApplication App(argc, argv);
  return RUN_ALL_TESTS();
}
