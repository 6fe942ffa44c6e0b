// Windows has no pseudo-terminals: a pair of virtual COM ports joined as by a
// null-modem cable, made by a virtual serial port driver, serves instead.
#include "serial/virtual_port.h"

std::unique_ptr<TSerialDevice> CreateVirtualSerialDevice(TEventLoop&, std::string&,
                                                         std::string& Error) {
  Error = "Windows has no pseudo-terminals; use a null-modem pair of virtual COM ports instead";
  return nullptr;
}
