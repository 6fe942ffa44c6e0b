// The device under test, played by the test on a pseudo-terminal: its slave
// side is mapped as COM<n> for the program (a link in the temporary
// configuration directory), its master side is read by a thread of its own
// that time-stamps every chunk, so the program's blocking writes always drain.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using TTestClock = std::chrono::steady_clock;

class TPseudoTerminal {
 public:
  TPseudoTerminal();  // raw mode, master and a slave descriptor held open
  ~TPseudoTerminal();
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  int Master() const { return FMaster; }
  const std::string& SlavePath() const { return FSlavePath; }
  void Close();

 private:
  int FMaster = -1;
  int FSlave = -1;  // keeps the master readable while nobody else holds the slave
  std::string FSlavePath;
};

class TFarEnd {
 public:
  struct TChunk {
    TTestClock::time_point At;
    size_t Offset;  // of its first byte in Received()
  };

  // Maps the slave as COM<PortNumber> under ConfigHome (the XDG_CONFIG_HOME).
  TFarEnd(const std::filesystem::path& ConfigHome, int PortNumber);
  ~TFarEnd();

  void Write(std::string_view Bytes);
  std::string Received() const;
  std::vector<TChunk> Chunks() const;
  // Time at which the byte at Offset arrived.
  TTestClock::time_point ArrivalOf(size_t Offset) const;

  // Also writes everything the program sends to Fd (another pseudo-terminal's
  // master), as it arrives.
  void RelayTo(int Fd);
  // The device goes away: the pseudo-terminal is closed.
  void Hangup();
  // The device stops taking in what the program writes, so the line fills
  // up and holds; and takes it in again.
  void Pause();
  void Resume();

 private:
  void ReadLoop();

  TPseudoTerminal FTerminal;
  std::filesystem::path FLink;
  int FStopPipe[2] = {-1, -1};
  int FWakePipe[2] = {-1, -1};  // tells the reader that pausing changed
  std::atomic<bool> FPaused{false};
  mutable std::mutex FLock;
  std::string FReceived;
  std::vector<TChunk> FChunks;
  int FRelay = -1;
  std::thread FReader;
};
