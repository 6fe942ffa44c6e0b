#include "serial/termios_posix.h"

#include <utility>

namespace {

constexpr std::pair<uint32_t, speed_t> Speeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedOf(uint32_t Rate, speed_t& Speed) {
  for (const auto& [Known, Code] : Speeds) {
    if (Known == Rate) {
      Speed = Code;
      return true;
    }
  }
  return false;
}

constexpr tcflag_t FramingFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CREAD;
constexpr tcflag_t RawInputFlags = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                   IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8;
constexpr tcflag_t RawOutputFlags = OPOST;
constexpr tcflag_t RawLocalFlags = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT |
                                   ECHOKE | ISIG | IEXTEN | XCASE | TOSTOP;

}  // namespace

bool ApplyLineSettings(uint32_t BaudRate, termios& Termios) {
  speed_t Speed = 0;
  if (!SpeedOf(BaudRate, Speed)) return false;
  cfsetispeed(&Termios, Speed);
  cfsetospeed(&Termios, Speed);
  Termios.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  Termios.c_cflag |= CS8 | CREAD;  // without CREAD the line receives nothing

  // Nothing may be translated, dropped, marked or taken for flow control on
  // the way in; a break arrives as a NUL byte.
  Termios.c_iflag &= ~RawInputFlags;
  Termios.c_oflag &= ~RawOutputFlags;
  Termios.c_lflag &= ~RawLocalFlags;
  // A read returns as soon as any byte has arrived; the descriptor is
  // non-blocking, so nothing ever waits for the rest.
  Termios.c_cc[VMIN] = 1;
  Termios.c_cc[VTIME] = 0;
  return true;
}

bool LineSettingsTaken(const termios& Wanted, const termios& Taken) {
  return cfgetispeed(&Taken) == cfgetispeed(&Wanted) &&
         cfgetospeed(&Taken) == cfgetospeed(&Wanted) &&
         (Taken.c_cflag & FramingFlags) == (Wanted.c_cflag & FramingFlags) &&
         (Taken.c_iflag & RawInputFlags) == 0 && (Taken.c_oflag & RawOutputFlags) == 0 &&
         (Taken.c_lflag & RawLocalFlags) == 0 && Taken.c_cc[VMIN] == Wanted.c_cc[VMIN] &&
         Taken.c_cc[VTIME] == Wanted.c_cc[VTIME];
}
