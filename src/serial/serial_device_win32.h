// The Windows serial device with a read time-out of the caller's choosing.
// A read with no byte in when its time-out passes is started again inside the
// device; the caller never sees it end. CreateSerialDevice uses
// DefaultReadTimeout; tests use a short one to make that happen often.
#pragma once

#include <chrono>
#include <memory>

#include "serial/serial_device.h"

inline constexpr std::chrono::milliseconds DefaultReadTimeout{60000};

std::unique_ptr<TSerialDevice> CreateWin32SerialDevice(TEventLoop& Loop,
                                                       std::chrono::milliseconds ReadTimeout);
