/*
 * Sends exceptions caught in event dispatch to one installed handler, or to standard error when
 * none is set.
 */
#include "toolkit/event_errors.h"

#include <iostream>
#include <stdexcept>

#include "toolkit/bytes_error.h"

namespace {

TEventErrorHandler& Handler() {
  static TEventErrorHandler Installed;
  return Installed;
}

void Handle(const std::exception& Error) {
  if (Handler()) {
    Handler()(Error);
  } else {
    std::cerr << ErrorMessage(Error) << ".\n" << std::flush;
  }
}

}  // namespace

void SetEventErrorHandler(TEventErrorHandler NewHandler) {
  Handler() = std::move(NewHandler);
}

// Rethrows the exception currently being handled, so this must be called inside a catch block; a
// non-standard exception arrives as "Unknown error".
void HandleCurrentException() {
  try {
    throw;
  } catch (const std::exception& Error) {
    Handle(Error);
  } catch (...) {
    Handle(std::runtime_error("Unknown error"));
  }
}
