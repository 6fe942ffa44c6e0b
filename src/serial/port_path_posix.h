// Which device stands for COM port n on a POSIX system.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// ${XDG_CONFIG_HOME:-$HOME/.config}/gnss-emulator/ports/com<n> when that entry
// exists (a link to a device or a pseudo-terminal), otherwise /dev/ttyS<n-1>,
// the usual COMn = ttyS(n-1) rule. Port 0 and negative numbers name no device.
std::optional<std::string> PortPath(int32_t PortNumber);
