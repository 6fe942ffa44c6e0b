// The virtual port: a pseudo-terminal made by the program itself. The
// device under test opens its device side (DevicePath, "/dev/pts/N"); the
// program keeps the controlling side as its port, so that no hardware and no
// null-modem cable is needed.
//
// Like a real line with nothing attached, the port drops what is written
// while nobody holds the device side open (FarEndPresent() is false, and the
// port object drops each message whole), instead of keeping it for the next
// opener, and never waits for a reader; a device under test that opens the
// device side reads whole writes from the next one on, and what it wrote
// before it left is still read. The device side may be opened and closed any number of times; none
// of that is a loss of the port. The port is opened by OpenPath(DevicePath).
#pragma once

#include <memory>
#include <string>

#include "loop/event_loop.h"
#include "serial/serial_device.h"

// A virtual port on Loop; DevicePath is set to its device side. nullptr and
// Error when the platform has no pseudo-terminals, or none can be made.
std::unique_ptr<TSerialDevice> CreateVirtualSerialDevice(TEventLoop& Loop, std::string& DevicePath,
                                                         std::string& Error);
