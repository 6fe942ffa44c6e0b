// TMainForm: the operator's window. Connects and disconnects the emulated
// receiver, keeps the activity log, answers the device's queries and sends
// the position stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "receiver/receiver.h"
#include "receiver/receiver_log.h"
#include "receiver/serial_endpoint.h"
#include "toolkit/controls.h"
#include "toolkit/form.h"
#include "toolkit/timer.h"

class TCom;

class TMainForm : public TForm, private TReceiverLog {
 public:
  // Builds the window with its controls, then runs FormCreate.
  TMainForm();
  ~TMainForm() override;

  TLabel* Label2;
  TEdit* OutPortEdit;
  TButton* ConnectButton;
  TListBox* MainList;
  TLabel* LatestLabel;
  TTimer* TestTime;  // the receiver's stream timer

  void FormCreate(TObject* Sender);
  void ConnectClick(TObject* Sender);
  void DisconnectClick(TObject* Sender);

  // "[", the date, " ", the time, "] ", of one reading of the local clock.
  std::string LogStamp();

  // Appends Entry to the activity log (MainList) and tells OnLogEntry.
  void AddLogEntry(const std::string& Entry);
  // Told every log entry as it is appended, for a log kept elsewhere as well
  // (a transcript). Empty in the window.
  std::function<void(const std::string& Entry)> OnLogEntry;
  // Told the seed each time the receiver's generator is seeded.
  std::function<void(uint32_t Seed)> OnSeeded;
  // Told each start and end of a scenario's fault, after its log entry.
  std::function<void(const std::string& Kind, bool Started)> OnFaultChanged;

  // The window's one receiver, on the serial port that the port box names.
  TReceiver& Receiver() { return *FReceiver; }
  TSerialEndpoint& Endpoint() { return *FEndpoint; }
  TCom& ComPort() { return FEndpoint->Com(); }

 private:
  void Entry(const std::string& Stamp, const std::string& Text) override;
  void OutputNotice(const std::string& Stamp, const std::string& Text) override;
  void Seeded(uint32_t Seed) override;
  void FaultChanged(const std::string& Kind, bool Started) override;
  void ShowConnected();

  std::unique_ptr<TSerialEndpoint> FEndpoint;
  std::unique_ptr<TReceiver> FReceiver;
};

// The one window.
extern TMainForm* MainForm;
