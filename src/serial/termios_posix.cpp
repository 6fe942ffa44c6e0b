#include "serial/termios_posix.h"

#include <cstring>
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

uint32_t RateOf(speed_t Speed) {
  for (const auto& [Rate, Code] : Speeds) {
    if (Code == Speed) return Rate;
  }
  return 0;
}

bool SpeedOf(uint32_t Rate, speed_t& Speed) {
  for (const auto& [Known, Code] : Speeds) {
    if (Known == Rate) {
      Speed = Code;
      return true;
    }
  }
  return false;
}

}  // namespace

void DescribeTermios(const termios& Termios, TLineSettings& Settings) {
  Settings.BaudRate = RateOf(cfgetospeed(&Termios));
  switch (Termios.c_cflag & CSIZE) {
    case CS5:
      Settings.ByteSize = 5;
      break;
    case CS6:
      Settings.ByteSize = 6;
      break;
    case CS7:
      Settings.ByteSize = 7;
      break;
    default:
      Settings.ByteSize = 8;
      break;
  }
  if (!(Termios.c_cflag & PARENB)) {
    Settings.Parity = TParity::None;
  } else if (Termios.c_cflag & CMSPAR) {
    Settings.Parity = (Termios.c_cflag & PARODD) ? TParity::Mark : TParity::Space;
  } else {
    Settings.Parity = (Termios.c_cflag & PARODD) ? TParity::Odd : TParity::Even;
  }
  Settings.StopBits = (Termios.c_cflag & CSTOPB) ? TStopBits::Two : TStopBits::One;
  Settings.Native.resize(sizeof Termios);
  std::memcpy(Settings.Native.data(), &Termios, sizeof Termios);
}

namespace {

constexpr tcflag_t FramingFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CREAD;
constexpr tcflag_t RawInputFlags = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR |
                                   IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL | IUTF8;
constexpr tcflag_t RawOutputFlags = OPOST;
constexpr tcflag_t RawLocalFlags = ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT |
                                   ECHOKE | ISIG | IEXTEN | XCASE | TOSTOP;

}  // namespace

bool ApplyLineSettings(const TLineSettings& Settings, termios& Termios) {
  speed_t Speed = 0;
  const bool RateKnown = SpeedOf(Settings.BaudRate, Speed);
  if (RateKnown) {
    cfsetispeed(&Termios, Speed);
    cfsetospeed(&Termios, Speed);
  }

  Termios.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  switch (Settings.ByteSize) {
    case 5:
      Termios.c_cflag |= CS5;
      break;
    case 6:
      Termios.c_cflag |= CS6;
      break;
    case 7:
      Termios.c_cflag |= CS7;
      break;
    default:
      Termios.c_cflag |= CS8;
      break;
  }
  switch (Settings.Parity) {
    case TParity::None:
      break;
    case TParity::Odd:
      Termios.c_cflag |= PARENB | PARODD;
      break;
    case TParity::Even:
      Termios.c_cflag |= PARENB;
      break;
    case TParity::Mark:
      Termios.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case TParity::Space:
      Termios.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (Settings.StopBits != TStopBits::One) Termios.c_cflag |= CSTOPB;
  Termios.c_cflag |= CREAD;  // without it the line receives nothing

  // Nothing may be translated, dropped, marked or taken for flow control on
  // the way in; a break arrives as a NUL byte.
  Termios.c_iflag &= ~RawInputFlags;
  Termios.c_oflag &= ~RawOutputFlags;
  Termios.c_lflag &= ~RawLocalFlags;
  // Reads return what has arrived; the device's reader does the waiting.
  Termios.c_cc[VMIN] = 1;
  Termios.c_cc[VTIME] = 0;
  return RateKnown;
}

bool LineSettingsTaken(const termios& Wanted, const termios& Taken) {
  return cfgetispeed(&Taken) == cfgetispeed(&Wanted) &&
         cfgetospeed(&Taken) == cfgetospeed(&Wanted) &&
         (Taken.c_cflag & FramingFlags) == (Wanted.c_cflag & FramingFlags) &&
         (Taken.c_iflag & RawInputFlags) == 0 && (Taken.c_oflag & RawOutputFlags) == 0 &&
         (Taken.c_lflag & RawLocalFlags) == 0 && Taken.c_cc[VMIN] == Wanted.c_cc[VMIN] &&
         Taken.c_cc[VTIME] == Wanted.c_cc[VTIME];
}
