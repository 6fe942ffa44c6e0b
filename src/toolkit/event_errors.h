// Where an exception that escapes an event handler (a timer's tick, a click)
// goes: events must not carry exceptions into the event loop.
#pragma once

#include <exception>
#include <functional>

using TEventErrorHandler = std::function<void(const std::exception& Error)>;

// The window toolkit installs its error box here; without a handler each
// error is written to standard error, ended with a full stop.
void SetEventErrorHandler(TEventErrorHandler Handler);

// For the catch (...) of an event dispatch: hands the exception being handled
// to the installed handler.
void HandleCurrentException();
