// The control client, "gnss-emulator control ADDRESS CMD [KEY=VALUE]...":
// one request to a running program's control channel, its response printed
// as it came, and with watch each event line after it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Arguments are those after "control". Returns the exit status: 0 for an ok
// response (and a watch that ends), 1 for an error response or a channel
// that cannot be reached or closes first, 2 for a bad command line.
int RunControlClient(const std::vector<std::string>& Arguments, std::ostream& Out,
                     std::ostream& Err);
