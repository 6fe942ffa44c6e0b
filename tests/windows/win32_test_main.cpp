// The backends' tests run inside the application object, as the program does:
// forms, controls and window timers need it.
#include <gtest/gtest.h>

#include "toolkit/application.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  TApplication App(argc, argv);
  return RUN_ALL_TESTS();
}
