// Between the line settings TCom works with and a POSIX termios record.
#pragma once

#include <termios.h>

#include "serial/serial_device.h"

// Fills the four named fields from Termios and keeps the whole record in Native.
void DescribeTermios(const termios& Termios, TLineSettings& Settings);

// Writes rate, data bits, parity and stop bits into Termios and makes the line
// byte-transparent: no translation, no echo, no signals, no software flow
// control, no dropped or marked bytes, output sent as it is. Settings that
// change no bytes (hardware flow control, modem control, CLOCAL, HUPCL) stay.
// False when the rate has no termios speed; the speed is then left as it was.
bool ApplyLineSettings(const TLineSettings& Settings, termios& Termios);

// Whether the port took what ApplyLineSettings wrote into Wanted, as read back
// into Taken: the speed, the framing and the byte-transparent mode.
bool LineSettingsTaken(const termios& Wanted, const termios& Taken);
