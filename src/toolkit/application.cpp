// What the application object does the same on every platform.
#include "toolkit/application.h"
#include "toolkit/bytes_error.h"
#include "toolkit/event_errors.h"
#include "toolkit/timer.h"
#include "toolkit/timer_window.h"

void TApplication::HandleException(const std::exception& Error) {
  if (OnException) {
    OnException(Error);
    return;
  }
  // Messages may quote a text of bytes (the port number box) whole.
  ShowErrorBox(ErrorMessage(Error) + ".");
}

void TApplication::InstallEventHooks() {
  SetEventErrorHandler([](const std::exception& Error) {
    if (Application != nullptr) Application->HandleException(Error);
  });
  SetTimerSourceFactory(CreateWindowTimerSource);
}

void TApplication::RemoveEventHooks() {
  SetEventErrorHandler(nullptr);
  SetTimerSourceFactory(nullptr);
}
