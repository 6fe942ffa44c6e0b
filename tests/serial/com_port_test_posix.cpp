// Opening, configuring, writing and closing the port, on a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <climits>

#include "com_pty_fixture_posix.h"
#include "serial/port_path_posix.h"
#include "serial/termios_posix.h"

extern char** environ;

namespace {

// Runs this test program in "--try-open" mode: 0 when the other process could
// open the port, 3 when it could not.
int TryOpenInAnotherProcess(int PortNumber) {
  const std::string Number = std::to_string(PortNumber);
  char Program[] = "/proc/self/exe";
  char Mode[] = "--try-open";
  char* const Arguments[] = {Program, Mode, const_cast<char*>(Number.c_str()), nullptr};
  pid_t Child = 0;
  if (posix_spawn(&Child, Program, nullptr, nullptr, Arguments, environ) != 0) return -1;
  int Status = 0;
  const bool Ended = WaitFor([&] { return waitpid(Child, &Status, WNOHANG) == Child; });
  if (!Ended) {
    kill(Child, SIGKILL);
    waitpid(Child, &Status, 0);
    return -1;
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

termios LineSettings(int Fd) {
  termios Settings{};
  EXPECT_EQ(tcgetattr(Fd, &Settings), 0);
  return Settings;
}

TEST_F(ComOnPty, PortIsHeldExclusivelyUntilClosed) {
  ASSERT_TRUE(Com.Open(Port));
  EXPECT_TRUE(Com.IsOpen());
  EXPECT_FALSE(Com.Open(Port));
  TCom Second;
  EXPECT_FALSE(Second.Open(Port));
  EXPECT_FALSE(Second.IsOpen());
  EXPECT_EQ(TryOpenInAnotherProcess(Port), 3);

  // The refused attempts left the open port working.
  FarEndSends("still here\r\n");
  EXPECT_TRUE(WaitFor([&] { return Lines.size() == 1; }));
  EXPECT_EQ(Lines, TLines{"still here"});

  Com.Close();
  EXPECT_FALSE(Com.IsOpen());
  Com.Close();
  EXPECT_EQ(TryOpenInAnotherProcess(Port), 0);
  EXPECT_TRUE(Second.Open(Port));
  Second.Close();
  EXPECT_TRUE(Com.Open(Port));
}

TEST_F(ComOnPty, PortNumbersThatNameNoDeviceFail) {
  Mapping.Add(8, "/nonexistent/tty");
  for (const int32_t Number : {0, -1, INT32_MIN, 8}) {
    EXPECT_FALSE(Com.Open(Number)) << Number;
    EXPECT_FALSE(Com.IsOpen());
    Com.Close();
    EXPECT_EQ(Com.Send("x"), 0u);
  }
  EXPECT_TRUE(Com.Open(Port));
}

// Held by another program: by its lock, or only by the exclusive mode of the
// line, which the kernel lets root past.
TEST_F(ComOnPty, FailedOpensSayWhy) {
  enum class THeld { No, Locked, Exclusive };
  Mapping.Add(8, "/nonexistent/tty");
  const std::string Mapped = PortPath(Port).value();
  const int Other = open(Pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(Other, 0);
  const struct {
    int32_t Number;
    THeld Held;
    std::string Reason;
  } Cases[] = {
      {0, THeld::No, "COM0 names no device"},
      {8, THeld::No, PortPath(8).value() + ": No such file or directory"},
      {Port, THeld::Locked, Mapped + ": the port is in use"},
      {Port, THeld::Exclusive, Mapped + ": the port is in use"},
  };
  for (const auto& Case : Cases) {
    if (Case.Held == THeld::Locked) {
      ASSERT_EQ(flock(Other, LOCK_EX | LOCK_NB), 0);
    }
    if (Case.Held == THeld::Exclusive) {
      ASSERT_EQ(ioctl(Other, TIOCEXCL), 0);
    }
    EXPECT_FALSE(Com.Open(Case.Number)) << Case.Reason;
    EXPECT_FALSE(Com.IsOpen()) << Case.Reason;
    EXPECT_EQ(Com.LastErrorText(), Case.Reason);
    flock(Other, LOCK_UN);
    ioctl(Other, TIOCNXCL);
  }
  close(Other);
  EXPECT_TRUE(Com.Open(Port));
  EXPECT_EQ(Com.LastErrorText(), "");
}

TEST_F(ComOnPty, SendWritesEveryByteExactlyAndReturnsTheCount) {
  EXPECT_EQ(Com.Send("not open"), 0u);
  ASSERT_TRUE(Com.Open(Port));
  EXPECT_EQ(Com.Send(""), 0u);
  EXPECT_EQ(Com.Send(EveryByte()), 256u);
  EXPECT_EQ(Com.Send("A\r\nB\n"), 5u);
  EXPECT_EQ(Pty.Receive(261), EveryByte() + "A\r\nB\n");
  Com.Close();
  EXPECT_EQ(Com.Send("closed"), 0u);
}

TEST_F(ComOnPty, EveryByteFromTheFarEndArrivesUnchanged) {
  ASSERT_TRUE(Com.Open(Port));
  FarEndSends(EveryByte());  // holds no CR LF pair
  EXPECT_TRUE(WaitFor([&] { return Com.Received() == EveryByte(); }));
  FarEndSends("\r\n");
  EXPECT_TRUE(WaitFor([&] { return Lines.size() == 1; }));
  EXPECT_EQ(Lines, TLines{EveryByte()});
}

TEST_F(ComOnPty, LineIsSetTo19200EightNoneOneRawAndKeepsOtherSettingsAsFound) {
  termios Found = LineSettings(Pty.Slave());  // a terminal's cooked defaults
  cfsetspeed(&Found, B4800);
  Found.c_cflag = (Found.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS | CLOCAL;
  Found.c_cflag &= ~HUPCL;
  ASSERT_EQ(tcsetattr(Pty.Slave(), TCSANOW, &Found), 0);
  ASSERT_TRUE(Com.Open(Port));

  termios Set = LineSettings(Pty.Slave());
  EXPECT_EQ(cfgetospeed(&Set), B19200);
  EXPECT_EQ(cfgetispeed(&Set), B19200);
  EXPECT_EQ(Set.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
  EXPECT_EQ(Set.c_cflag & (CRTSCTS | CLOCAL | HUPCL), tcflag_t{CRTSCTS | CLOCAL});
  EXPECT_EQ(Set.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | INPCK | PARMRK), 0u);
  EXPECT_EQ(Set.c_oflag & OPOST, 0u);
  EXPECT_EQ(Set.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

  // Someone changes the line behind the port's back; SetBaudRate writes back
  // what Open read, with the new rate and 8N1.
  termios Changed = Set;
  Changed.c_cflag = (Changed.c_cflag & ~(CSIZE | CRTSCTS)) | CS7 | PARENB | CSTOPB;
  Changed.c_lflag |= ECHO;
  ASSERT_EQ(tcsetattr(Pty.Slave(), TCSANOW, &Changed), 0);
  Com.SetBaudRate(9600);
  termios Again = LineSettings(Pty.Slave());
  EXPECT_EQ(cfgetospeed(&Again), B9600);
  EXPECT_EQ(Again.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t{CS8});
  EXPECT_EQ(Again.c_cflag & (CRTSCTS | CLOCAL | HUPCL), tcflag_t{CRTSCTS | CLOCAL});
  EXPECT_EQ(Again.c_lflag & ECHO, 0u);

  Com.Close();
  Com.SetBaudRate(4800);
  const termios AfterClose = LineSettings(Pty.Slave());
  EXPECT_EQ(cfgetospeed(&AfterClose), B9600);
}

// A far end that never takes the bytes holds the window thread only for the
// wire time of the text plus the margin; Send then returns what went out.
TEST_F(ComOnPty, SendGivesUpWhenTheFarEndNeverReads) {
  ASSERT_TRUE(Com.Open(Port));
  Com.SetBaudRate(921600);             // a short wire time: the margin dominates
  const std::string Text(32768, 'x');  // more than a pseudo-terminal holds
  const auto Start = std::chrono::steady_clock::now();
  const uint32_t Written = Com.Send(Text);
  const auto Took = std::chrono::steady_clock::now() - Start;
  EXPECT_GT(Written, 0u);
  EXPECT_LT(Written, Text.size());
  EXPECT_GE(Took, std::chrono::milliseconds(TCom::SendMarginMs));
  EXPECT_TRUE(Com.IsOpen());
}

// tcsetattr succeeds when a driver took any part of the settings; whatever it
// dropped must fail the open.
TEST(LineSettingsTaken, OnlyWhenTheDriverKeptEverythingThatWasSet) {
  termios Wanted{};
  TLineSettings Settings;
  Settings.BaudRate = 19200;
  Settings.ByteSize = 8;
  ASSERT_TRUE(ApplyLineSettings(Settings, Wanted));
  const struct {
    const char* Dropped;
    void (*Drop)(termios&);
  } Cases[] = {
      {"nothing", [](termios&) {}},
      {"the speed", [](termios& T) { cfsetospeed(&T, B9600); }},
      {"8 data bits", [](termios& T) { T.c_cflag = (T.c_cflag & ~CSIZE) | CS7; }},
      {"no parity", [](termios& T) { T.c_cflag |= PARENB; }},
      {"the receiver", [](termios& T) { T.c_cflag &= ~CREAD; }},
      {"raw input", [](termios& T) { T.c_iflag |= ICRNL; }},
      {"raw output", [](termios& T) { T.c_oflag |= OPOST; }},
      {"no echo", [](termios& T) { T.c_lflag |= ECHO; }},
      {"reads of one byte", [](termios& T) { T.c_cc[VMIN] = 0; }},
  };
  for (const auto& Case : Cases) {
    termios Taken = Wanted;
    Case.Drop(Taken);
    EXPECT_EQ(LineSettingsTaken(Wanted, Taken), std::string(Case.Dropped) == "nothing")
        << Case.Dropped;
  }
}

TEST(PortPath, MapsComNumbersToDevices) {
  const char* const Old = std::getenv("XDG_CONFIG_HOME");
  const std::string Saved = Old != nullptr ? Old : "";
  setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
  EXPECT_EQ(PortPath(1), "/dev/ttyS0");
  EXPECT_EQ(PortPath(11), "/dev/ttyS10");
  EXPECT_EQ(PortPath(267), "/dev/ttyS266");
  EXPECT_EQ(PortPath(INT32_MAX), "/dev/ttyS2147483646");
  EXPECT_EQ(PortPath(0), std::nullopt);
  EXPECT_EQ(PortPath(-1), std::nullopt);
  {
    TPseudoTerminal Pty;
    TPortMapping Mapping;
    Mapping.Add(11, Pty.SlavePath());
    const std::string Mapped =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/gnss-emulator/ports/com11";
    EXPECT_EQ(PortPath(11), Mapped);
    EXPECT_EQ(PortPath(12), "/dev/ttyS11");
  }
  if (Old != nullptr) {
    setenv("XDG_CONFIG_HOME", Saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
