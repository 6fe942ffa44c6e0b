// The line settings of a POSIX tty: 8N1 at a given rate, byte-transparent,
// everything else as found.
#pragma once

#include <termios.h>

#include <cstdint>

// Writes the rate, 8 data bits, no parity and one stop bit into Termios and
// makes the line byte-transparent: no translation, no echo, no signals, no
// software flow control, no dropped or marked bytes, output sent as it is.
// Settings that change no bytes (hardware flow control, modem control,
// CLOCAL, HUPCL) stay. False when the rate has no termios speed; Termios is
// then left as it was.
bool ApplyLineSettings(uint32_t BaudRate, termios& Termios);

// Whether the port took what ApplyLineSettings wrote into Wanted, as read back
// into Taken: the speed, the framing and the byte-transparent mode.
bool LineSettingsTaken(const termios& Wanted, const termios& Taken);
