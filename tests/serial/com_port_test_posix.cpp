// Opening, configuring and writing the port, on pseudo-terminals; and two
// ports on one loop, of which one far end stops reading.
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

class ComPort : public ComOnPty {
 protected:
  // Runs this test program in "--try-open" mode: 0 when the other process
  // could open the port, 3 when it could not.
  int TryOpenInAnotherProcess(int PortNumber) {
    const std::string Number = std::to_string(PortNumber);
    char Program[] = "/proc/self/exe";
    char Mode[] = "--try-open";
    char* const Arguments[] = {Program, Mode, const_cast<char*>(Number.c_str()), nullptr};
    pid_t Child = 0;
    if (posix_spawn(&Child, Program, nullptr, nullptr, Arguments, environ) != 0) return -1;
    int Status = 0;
    if (!RunUntil([&] { return waitpid(Child, &Status, WNOHANG) == Child; })) {
      kill(Child, SIGKILL);
      waitpid(Child, &Status, 0);
      return -1;
    }
    return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
  }
};

termios LineSettings(int Fd) {
  termios Settings{};
  EXPECT_EQ(tcgetattr(Fd, &Settings), 0);
  return Settings;
}

TEST_F(ComPort, PortIsHeldExclusivelyUntilClosed) {
  ASSERT_TRUE(Com.Open(Port));
  EXPECT_FALSE(Com.Open(Port));
  TCom Second(Loop, CreateSerialDevice(Loop));
  EXPECT_FALSE(Second.Open(Port));
  EXPECT_FALSE(Second.IsOpen());
  EXPECT_EQ(TryOpenInAnotherProcess(Port), 3);

  // The refused attempts left the open port working.
  FarEndSends("still here\r\n");
  ASSERT_TRUE(RunUntil([&] { return Events.Lines.size() == 1; }));
  EXPECT_EQ(Events.Lines, TLines{"still here"});

  Com.Close();
  EXPECT_FALSE(Com.IsOpen());
  EXPECT_EQ(TryOpenInAnotherProcess(Port), 0);
  EXPECT_TRUE(Second.Open(Port));
  Second.Close();
  EXPECT_TRUE(Com.Open(Port));
}

// Held by another program: by its lock, or only by the exclusive mode of the
// line, which the kernel lets root past.
TEST_F(ComPort, FailedOpensSayWhy) {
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
      {-1, THeld::No, "COM-1 names no device"},
      {INT32_MIN, THeld::No, "COM" + std::to_string(INT32_MIN) + " names no device"},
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
    Com.Send("x");  // nothing on a closed port
    flock(Other, LOCK_UN);
    ioctl(Other, TIOCNXCL);
  }
  close(Other);
  EXPECT_TRUE(Com.OpenPath(Pty.SlavePath()));
  EXPECT_EQ(Com.LastErrorText(), "");
}

TEST_F(ComPort, SendWritesEveryByteExactlyAndTellsWhenTheLineIsIdle) {
  Com.Send("not open");
  ASSERT_TRUE(Com.Open(Port));
  Com.Send(EveryByte());
  Com.Send("A\r\nB\n");
  EXPECT_EQ(FarEndReceives(Pty.Master(), 261), EveryByte() + "A\r\nB\n");
  ASSERT_TRUE(RunUntil([&] { return Events.Idles == 1; }));
  EXPECT_TRUE(Com.OutputIdle());
  Com.Close();
  Com.Send("closed");
  std::string After;
  ReadInto(Pty.Master(), After);
  EXPECT_EQ(After, "");
}

// A query is answered as soon as its CR LF is in: the device under test
// waits for the answer and sends nothing more meanwhile, so a port that
// waited for the line to fall quiet, or for a poll, would answer no sooner
// than its gap; this one answers on the read itself.
TEST_F(ComPort, QueryIsAnsweredFromItsOwnRead) {
  ASSERT_TRUE(Com.Open(Port));
  Events.OnLine = [&](const std::string& Line) { Com.Send("ack " + Line + "\r\n"); };
  for (const std::string Query : {"$PTNLQBA*54", "$PTNLQPT*4B", "$PTNLQVR,S*2C"}) {
    FarEndSends(Query + "\r\n");
    EXPECT_EQ(FarEndReceives(Pty.Master(), Query.size() + 6), "ack " + Query + "\r\n");
  }
  EXPECT_EQ(Events.Lines.size(), 3u);
}

TEST_F(ComPort, LineIsSetTo19200EightNoneOneRawAndKeepsOtherSettingsAsFound) {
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
  // what Open set, with the new rate.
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

  Com.SetBaudRate(12345);  // no such rate: the line stays as it was
  const termios Refused = LineSettings(Pty.Slave());
  EXPECT_EQ(cfgetospeed(&Refused), B9600);
  EXPECT_TRUE(Com.IsOpen());
  Com.Close();
  Com.SetBaudRate(4800);
  const termios AfterClose = LineSettings(Pty.Slave());
  EXPECT_EQ(cfgetospeed(&AfterClose), B9600);
}

// The fault the one loop exists to fix: a far end that stops reading holds
// only its own port. Its messages wait in its queue (the loop never waits for
// the line), the other port on the same loop goes on being read and
// answered, and the held port stalls, drops whole messages and resumes once
// its far end reads again, without a message cut or glued.
TEST_F(ComPort, FarEndThatStopsReadingHoldsOnlyItsOwnPort) {
  TPseudoTerminal OtherPty;
  Mapping.Add(8, OtherPty.SlavePath());
  TPortEvents OtherEvents;
  TCom Other(Loop, CreateSerialDevice(Loop));
  Other.SetEvents(&OtherEvents);
  OtherEvents.OnLine = [&](const std::string& Line) { Other.Send("ack " + Line + "\r\n"); };
  ASSERT_TRUE(Other.Open(8));
  ASSERT_TRUE(Com.Open(Port));
  Com.SetBaudRate(921600);  // a short wire time: the margin dominates

  // Far more than a pseudo-terminal holds, in whole messages of their own bytes.
  constexpr size_t MessageBytes = 4096;
  constexpr int Messages = TCom::MaxQueuedBytes / MessageBytes;
  for (int Index = 0; Index < Messages; ++Index) {
    Com.Send(std::string(MessageBytes, static_cast<char>('A' + Index)));
  }
  const auto Answered = [&](const std::string& Query) {
    PtyLoopTest::FarEndSends(OtherPty.Master(), Query + "\r\n");
    return FarEndReceives(OtherPty.Master(), Query.size() + 6) == "ack " + Query + "\r\n";
  };
  EXPECT_TRUE(Answered("while held"));
  EXPECT_FALSE(Com.OutputIdle());

  ASSERT_TRUE(RunUntil([&] { return Events.Stalls == 1; }));
  EXPECT_TRUE(Answered("while stalled"));
  Com.Send("dropped while stalled");
  EXPECT_EQ(Events.Resumed, std::vector<uint32_t>{});

  std::string Out;
  ASSERT_TRUE(RunUntil([&] {
    ReadInto(Pty.Master(), Out);
    return Events.Idles == 1;
  }));
  ReadInto(Pty.Master(), Out);
  ASSERT_EQ(Events.Resumed.size(), 1u);
  ASSERT_EQ(Out.size() % MessageBytes, 0u);
  const size_t Through = Out.size() / MessageBytes;
  EXPECT_GT(Through, 0u);
  EXPECT_LT(Through, static_cast<size_t>(Messages));
  for (size_t Index = 0; Index < Through; ++Index) {
    EXPECT_EQ(Out.substr(Index * MessageBytes, MessageBytes),
              std::string(MessageBytes, static_cast<char>('A' + Index)));
  }
  EXPECT_EQ(Events.Resumed[0], Messages - Through + 1);
  EXPECT_EQ(OtherEvents.Stalls, 0);
  EXPECT_TRUE(Events.Lost.empty());

  // and it works as before.
  Com.Send("after\r\n");
  EXPECT_EQ(FarEndReceives(Pty.Master(), 7), "after\r\n");
}

// tcsetattr succeeds when a driver took any part of the settings; whatever it
// dropped must fail the open.
TEST(LineSettingsTaken, OnlyWhenTheDriverKeptEverythingThatWasSet) {
  termios Wanted{};
  ASSERT_TRUE(ApplyLineSettings(19200, Wanted));
  EXPECT_FALSE(ApplyLineSettings(12345, Wanted));
  const struct {
    const char* Dropped;
    void (*Drop)(termios&);
  } Cases[] = {
      {"nothing", [](termios&) {}},
      {"the speed", [](termios& T) { cfsetospeed(&T, B9600); }},
      {"8 data bits", [](termios& T) { T.c_cflag = (T.c_cflag & ~CSIZE) | CS7; }},
      {"no parity", [](termios& T) { T.c_cflag |= PARENB; }},
      {"one stop bit", [](termios& T) { T.c_cflag |= CSTOPB; }},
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
