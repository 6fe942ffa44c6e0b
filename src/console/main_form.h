// TMainForm: the operator's window. Connects and disconnects the emulated
// receiver, keeps the activity log, answers the device's queries and sends
// the position stream.
#pragma once

#include <string>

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

  // "[", the date, " ", the time, "] ", of one reading of the local clock.
  std::string LogStamp();
};

// The one window, the one serial port and the pair sent last.
extern TMainForm* MainForm;
extern TCom* ComPort;
extern std::string LatestFix;

// The plain entry that follows the two failure entries of a connect: why the
// port did not open, in the system's words.
std::string ConnectFailureReasonMessage(const std::string& Reason);
// The entry written when the port stops working, after the stamp.
std::string ConnectionLostMessage(const std::string& Reason);
