// The far end of a serial line for tests on Linux: the master side of a
// pseudo-terminal, whose slave side the port under test opens as a COM port
// mapped through a temporary configuration directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class TPseudoTerminal {
 public:
  TPseudoTerminal();  // the slave side in the terminal's cooked defaults
  ~TPseudoTerminal();
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  const std::string& SlavePath() const { return FSlavePath; }
  int Master() const { return FMaster; }  // non-blocking
  // The test's own descriptor of the slave side: it keeps the line up while
  // the port is closed and shows the line settings.
  int Slave() const { return FSlave; }
  void MakeRaw();

  // Writes all of Bytes as the device under test would send them, while the
  // window thread goes on handling its events (the port takes bytes in only
  // then). Send and Receive come with gnss_test_support; tests on the
  // process's event loop read and write Master() on their loop instead.
  void Send(std::string_view Bytes);
  // Reads what the port wrote, while the window thread goes on handling its
  // events, until Count bytes are in or the deadline passes.
  std::string Receive(size_t Count);
  // Hangs up: the far end goes away.
  void CloseMaster();

 private:
  int FMaster = -1;
  int FSlave = -1;
  std::string FSlavePath;
};

// A far end that takes in everything the program writes as it comes, on a
// thread of its own that time-stamps every chunk, so that the program's
// blocking writes always drain.
class TFarEnd {
 public:
  using TClock = std::chrono::steady_clock;
  struct TChunk {
    TClock::time_point At;
    size_t Offset;  // of its first byte in Received()
  };

  TFarEnd();  // a raw line
  ~TFarEnd();

  const std::string& SlavePath() const { return FTerminal.SlavePath(); }
  void Write(std::string_view Bytes) { FTerminal.Send(Bytes); }
  std::string Received() const;
  // Time at which the byte at Offset arrived.
  TClock::time_point ArrivalOf(size_t Offset) const;

  // Also writes everything the program sends to Fd (another pseudo-terminal's
  // master), as it arrives.
  void RelayTo(int Fd);
  // The device goes away: the pseudo-terminal is hung up.
  void Hangup();
  // Puts the line in exclusive mode, as a program that holds it does.
  void HoldExclusively();
  // The device stops taking in what the program writes, so that the line
  // fills up and holds; and takes it in again.
  void Pause();
  void Resume();

 private:
  void ReadLoop();
  void StopReading();

  TPseudoTerminal FTerminal;
  int FStopPipe[2] = {-1, -1};
  mutable std::mutex FLock;
  std::string FReceived;
  std::vector<TChunk> FChunks;
  int FRelay = -1;
  std::thread FReader;
};

// Maps COM port numbers to devices for as long as it lives, through a
// temporary XDG_CONFIG_HOME (restored afterwards); the directory is also a
// place for the test's own files.
class TPortMapping {
 public:
  TPortMapping();
  ~TPortMapping();
  TPortMapping(const TPortMapping&) = delete;
  TPortMapping& operator=(const TPortMapping&) = delete;

  void Add(int PortNumber, const std::string& Target);
  // The path that maps COM<PortNumber>.
  std::filesystem::path Link(int PortNumber) const;
  const std::filesystem::path& Root() const { return FRoot; }

 private:
  std::filesystem::path FRoot;
  std::string FOldConfigHome;
  bool FHadConfigHome = false;
};
