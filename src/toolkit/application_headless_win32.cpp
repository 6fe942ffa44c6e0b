// The application object without a window, on Windows: the forms are created
// and never shown, and the timers tick through a message-only window, so the
// thread's message loop alone drives everything.
#include <windows.h>

#include "toolkit/application.h"

void TApplication::PrepareWithoutDisplay() {}

void TApplication::RunWithoutWindow() {
  MSG Message;
  while (GetMessageW(&Message, nullptr, 0, 0) > 0) {
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
  }
}

void TApplication::Terminate() {
  PostQuitMessage(0);
}
