// TMainForm: the operator's window. Connects and disconnects the emulated
// receiver, keeps the activity log, answers the device's queries and sends
// the position stream.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "random/mt_randomity.h"
#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/timer.h"

class TCom;

class TMainForm : public TForm {
 public:
  // Builds the window with its controls, then runs FormCreate.
  TMainForm();

  TLabel* Label2;
  TEdit* OutPortEdit;
  TButton* ConnectButton;
  TListBox* MainList;
  TLabel* LatestLabel;
  TTimer* TestTime;

  void FormCreate(TObject* Sender);
  void ConnectClick(TObject* Sender);
  void DisconnectClick(TObject* Sender);
  void PairTestTimeTimer(TObject* Sender);
  void ProcessLine(std::string Line);
  // Told when the port stops working while connected.
  void ConnectionLost(const std::string& Reason);
  // Told when the device stops taking bytes, and when it takes them again.
  void OutputStalled();
  void OutputResumed(uint32_t Dropped);

  // "[", the date, " ", the time, "] ", of one reading of the local clock.
  std::string LogStamp();

  // Appends Entry to the activity log (MainList) and tells OnLogEntry.
  void AddLogEntry(const std::string& Entry);
  // Told every log entry as it is appended, for a log kept elsewhere as well
  // (standard output, a transcript). Empty in the window.
  std::function<void(const std::string& Entry)> OnLogEntry;
  // False when nobody will see the window: entries then only go to
  // OnLogEntry, instead of piling up in MainList for as long as the run lasts.
  bool ListLogEntries = true;

  // The receiver's random source: one draw picks each pair.
  TMTRandomity Random;

  // Set before the first connect to connect to this device path instead of
  // the port number in OutPortEdit.
  std::optional<std::string> DevicePath;
  // Opens the port that a connect opens, without an entry when it fails; on
  // success the connection starts as after a click on Connect. For taking a
  // lost port up again.
  bool Reconnect();

 private:
  bool OpenChosenPort(std::string& PortName);
  void StartTesting();
};

// The one window, the one serial port and the pair sent last.
extern TMainForm* MainForm;
extern TCom* ComPort;
extern std::string LatestFix;

// The plain entry that follows the two failure entries of a connect: why the
// port did not open, in the system's words.
std::string ConnectFailureReasonMessage(const std::string& Reason);
// The entries written when the port stops working, when the device stops
// taking bytes and when it takes them again, after the stamp.
std::string ConnectionLostMessage(const std::string& Reason);
std::string OutputStalledMessage();
std::string OutputResumedMessage(uint32_t Dropped);
