#include <sys/resource.h>

#include "console/headless/open_file_limit.h"

std::optional<uint64_t> RaiseOpenFileLimit() {
  rlimit Limit{};
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0) return std::nullopt;
  if (Limit.rlim_cur != Limit.rlim_max) {
    rlimit Raised = Limit;
    Raised.rlim_cur = Limit.rlim_max;
    // Refused (a hard limit beyond what the kernel takes, say): the soft one
    // stays as it was, and runs as far as it goes.
    if (setrlimit(RLIMIT_NOFILE, &Raised) == 0) Limit = Raised;
  }
  if (Limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(Limit.rlim_cur);
}
