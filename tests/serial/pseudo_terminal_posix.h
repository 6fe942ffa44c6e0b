// The far end of the line for tests on Linux: the master side of a
// pseudo-terminal, whose slave side is mapped as a COM port number through a
// temporary configuration directory.
#pragma once

#include <chrono>
#include <string>

class TPseudoTerminal {
 public:
  TPseudoTerminal();
  ~TPseudoTerminal();
  TPseudoTerminal(const TPseudoTerminal&) = delete;
  TPseudoTerminal& operator=(const TPseudoTerminal&) = delete;

  const std::string& SlavePath() const { return FSlavePath; }
  // The test's own descriptor of the slave side: it keeps the line up while
  // the port is closed and shows the line settings.
  int Slave() const { return FSlave; }

  // Writes all of Bytes as the device under test would send them.
  void Send(const std::string& Bytes);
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

// Maps COM port PortNumber to Target for as long as it lives.
class TPortMapping {
 public:
  TPortMapping(int PortNumber, const std::string& Target);
  ~TPortMapping();
  TPortMapping(const TPortMapping&) = delete;
  TPortMapping& operator=(const TPortMapping&) = delete;

  // Maps another port number in the same directory.
  void Add(int PortNumber, const std::string& Target);

 private:
  std::string FRoot;
  std::string FPorts;
  std::string FOldConfigHome;
  bool FHadConfigHome = false;
};
