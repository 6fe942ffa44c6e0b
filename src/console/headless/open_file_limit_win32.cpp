#include "console/headless/open_file_limit.h"

// Windows counts handles per process in the millions; there is nothing to
// raise.
std::optional<uint64_t> RaiseOpenFileLimit() {
  return std::nullopt;
}
