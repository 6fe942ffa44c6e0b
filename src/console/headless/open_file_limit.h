// The number of files a process may hold open. Every virtual port holds a
// pseudo-terminal (and a watch on it), every TCP client a socket: a run with
// a thousand endpoints needs more than the usual soft limit of 1024.
#pragma once

#include <cstdint>
#include <optional>

// Raises the soft limit to the hard one, as far as the system allows; the
// limit in force afterwards, or nothing where the platform has none to tell.
std::optional<uint64_t> RaiseOpenFileLimit();
