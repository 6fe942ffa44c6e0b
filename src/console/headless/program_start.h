// The start every build of the program shares, before any window exists.
#pragma once

#include <optional>

#include "console/cli/command_line.h"

// Reads the command line; answers help, version and argument errors, and
// runs a run without a window or the control client ("control ..."), each to
// its exit status. Empty when the window is to start, with Options as the
// command line gave them.
std::optional<int> StartWithoutWindow(int argc, char** argv, TOptions& Options);
