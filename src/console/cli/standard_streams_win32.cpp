#include <windows.h>

#include <cstdio>

#include "console/cli/standard_streams.h"

namespace {

bool Leads(DWORD Which) {
  const HANDLE Handle = GetStdHandle(Which);
  return Handle != nullptr && Handle != INVALID_HANDLE_VALUE;
}

}  // namespace

// A windowed program shares its starter's console only when it asks for it,
// and Ctrl+C or closing that console reach it only then; output that the
// starter sent to a file or a pipe stays there.
void ConnectStandardStreams() {
  const bool Out = Leads(STD_OUTPUT_HANDLE);
  const bool Err = Leads(STD_ERROR_HANDLE);
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!Out) std::freopen("CONOUT$", "w", stdout);
  if (!Err) std::freopen("CONOUT$", "w", stderr);
}
