// The POSIX serial device for lines that the program holds itself rather than
// opens by name: the device reads and writes them as it does a serial port
// (a reader thread that waits for each read with the interval rule, a poll
// timer that may doze meanwhile, bounded writes), and the line adds only what
// it does while its far end is away.
#pragma once

#include <memory>
#include <string>

#include "serial/serial_device.h"

// A far end that may go away and come back without the line being lost, as
// programs open and close the device side of a pseudo-terminal.
class TFarEndPresence {
 public:
  virtual ~TFarEndPresence() = default;
  // True while the far end holds the line. While it does not, whatever the
  // line still keeps for it is discarded as well, so that it starts on whole
  // writes when it comes back. The device asks before and after each write
  // and when the line reports a hang-up, one question at a time.
  virtual bool Present() = 0;
  // Waits, without using the processor, until the far end may be back (true;
  // the device then looks at the line again) or WakeFd becomes readable
  // (false: the device is closing).
  virtual bool AwaitReturn(int WakeFd) = 0;
};

// A device on Fd, made elsewhere and owned by the device from now on.
// OpenPath(Path) starts reading and writing on it (no other path or port
// number opens it), Close stops them and keeps Fd, the destruction closes it.
// A hang-up of the far end is no loss: while the far end is away, writes are
// dropped whole (LastWriteDropped) and a pending read waits for it to return.
std::unique_ptr<TSerialDevice> CreateSerialDeviceOn(int Fd, std::string Path,
                                                    std::unique_ptr<TFarEndPresence> FarEnd);
