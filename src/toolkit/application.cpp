// What the application object does the same on every platform.
#include <iostream>
#include <stdexcept>

#include "toolkit/application.h"

void TApplication::HandleException(const std::exception& Error) {
  if (OnException) {
    OnException(Error);
    return;
  }
  ShowErrorBox(std::string(Error.what()) + ".");
}

void HandleCurrentException() {
  try {
    throw;
  } catch (const std::exception& Error) {
    if (Application != nullptr) {
      Application->HandleException(Error);
    } else {
      std::cerr << Error.what() << ".\n";
    }
  } catch (...) {
    const std::runtime_error Unknown("Unknown error");
    if (Application != nullptr) {
      Application->HandleException(Unknown);
    } else {
      std::cerr << Unknown.what() << ".\n";
    }
  }
}
