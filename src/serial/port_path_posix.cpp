#include "serial/port_path_posix.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

// The user's configuration directory; a relative XDG_CONFIG_HOME is ignored,
// as the XDG base directory rules ask.
std::optional<std::string> ConfigHome() {
  const char* Xdg = std::getenv("XDG_CONFIG_HOME");
  if (Xdg != nullptr && Xdg[0] == '/') return std::string(Xdg);
  const char* Home = std::getenv("HOME");
  if (Home != nullptr && Home[0] != '\0') return std::string(Home) + "/.config";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PortPath(int32_t PortNumber) {
  if (PortNumber <= 0) return std::nullopt;
  const std::string Name = std::to_string(PortNumber);
  if (const std::optional<std::string> Config = ConfigHome()) {
    // A mapped port that leads nowhere fails; it does not fall back.
    const std::string Mapped = *Config + "/gnss-emulator/ports/com" + Name;
    struct stat Entry {};
    if (lstat(Mapped.c_str(), &Entry) == 0) return Mapped;
  }
  return "/dev/ttyS" + std::to_string(static_cast<int64_t>(PortNumber) - 1);
}
