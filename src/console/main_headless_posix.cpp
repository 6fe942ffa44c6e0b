// The program as started on a POSIX system: it answers --help, --version and
// argument errors and runs without a window itself, free of the window
// system; for the window it becomes the window program (same process, same
// arguments and standard streams), which is installed beside it or in
// ../libexec/gnss-emulator/.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "console/cli/command_line.h"
#include "console/headless/program_start.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* WindowProgramName = "gnss-emulator-window";

// The window program beside this one (a build tree), else where the package
// installs it.
fs::path WindowProgram() {
  std::error_code Error;
  fs::path Self = fs::read_symlink("/proc/self/exe", Error);
  if (Error) Self = fs::path("/usr/bin/gnss-emulator");
  const fs::path Folder = Self.parent_path();
  const fs::path Beside = Folder / WindowProgramName;
  if (fs::exists(Beside, Error)) return Beside;
  return Folder / ".." / "libexec" / "gnss-emulator" / WindowProgramName;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions Options;
  if (const std::optional<int> ExitStatus = StartWithoutWindow(argc, argv, Options)) {
    return *ExitStatus;
  }
  const std::string Program = WindowProgram().lexically_normal().string();
  execv(Program.c_str(), argv);
  std::cerr << ProgramName << ": cannot start the window program " << Program << ": "
            << std::strerror(errno) << "\n"
            << std::flush;
  return ExitBadArguments;
}
