#include "console/main_form.h"

#include <string>

#include "console/port_number.h"
#include "emulation/fix_samples.h"
#include "emulation/line_handling.h"
#include "serial/com.h"
#include "toolkit/controls_text.h"
#include "toolkit/regional.h"

TMainForm* MainForm = nullptr;
TCom* ComPort = nullptr;
std::string LatestFix;

namespace {

constexpr uint32_t LineSpeed = 19200;
constexpr uint32_t FirstPairDelayMs = 1;
constexpr uint32_t PairIntervalMs = 1000;

}  // namespace

std::string ConnectFailureReasonMessage(const std::string& Reason) {
  return "Reason: " + Reason + ".";
}

std::string ConnectionLostMessage(const std::string& Reason) {
  return "Connection lost: " + Reason + ".";
}

std::string OutputStalledMessage() {
  return "Output stalled: the device takes no bytes; messages are dropped until it does.";
}

std::string OutputResumedMessage(uint32_t Dropped) {
  return "Output moving again; " + std::to_string(Dropped) +
         (Dropped == 1 ? " message" : " messages") + " dropped.";
}

TMainForm::TMainForm() {
  SetCaption(" ");
  SetClientSize(377, 305);
  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };

  // Created in the order of the window's resource; fields keep their own order.
  Label2 = CreateComponent<TLabel>(*this);
  Label2->SetBounds(0, 8, 57, 21);
  Label2->SetCaption("Com:");
  Label2->SetAlignment(TAlignment::taCenter);
  Label2->SetLayout(TTextLayout::tlCenter);

  LatestLabel = CreateComponent<TLabel>(*this);
  LatestLabel->SetBounds(8, 264, 361, 33);
  LatestLabel->SetAnchors({.Left = true, .Top = false, .Right = true, .Bottom = true});

  OutPortEdit = CreateComponent<TEdit>(*this);
  OutPortEdit->SetBounds(56, 8, 33, 21);
  OutPortEdit->SetTabOrder(0);
  OutPortEdit->SetText("11");

  ConnectButton = CreateComponent<TButton>(*this);
  ConnectButton->SetBounds(96, 8, 169, 21);
  ConnectButton->SetTabOrder(1);
  ConnectButton->SetCaption("Connect");
  ConnectButton->SetOnClick([this](TObject* Sender) { ConnectClick(Sender); });

  MainList = CreateComponent<TListBox>(*this);
  MainList->SetBounds(8, 32, 361, 225);
  MainList->SetAnchors({.Left = true, .Top = true, .Right = true, .Bottom = true});
  MainList->SetTabOrder(2);
  MainList->SetItemHeight(13);

  TestTime = CreateComponent<TTimer>();
  TestTime->SetEnabled(false);
  TestTime->SetInterval(50);

  DoCreate();
}

void TMainForm::FormCreate(TObject*) {
  ComPort = new TCom();
  ComPort->FOnLine = [this](std::string Line) { ProcessLine(std::move(Line)); };
  ComPort->FOnLost = [this](const std::string& Reason) { ConnectionLost(Reason); };
  ComPort->FOnOutputStalled = [this] { OutputStalled(); };
  ComPort->FOnOutputResumed = [this](uint32_t Dropped) { OutputResumed(Dropped); };
}

void TMainForm::ConnectClick(TObject*) {
  std::string PortName;
  if (!OpenChosenPort(PortName)) {
    AddLogEntry("Failed to connect to " + PortName + ".");
    AddLogEntry("Please check the settings and try again.");
    AddLogEntry(ConnectFailureReasonMessage(ComPort->LastErrorText()));
    return;
  }
  StartTesting();
}

bool TMainForm::Reconnect() {
  std::string PortName;
  if (!OpenChosenPort(PortName)) return false;
  StartTesting();
  return true;
}

// PortName: "COM" and the number, or the device path.
bool TMainForm::OpenChosenPort(std::string& PortName) {
  if (DevicePath) {
    PortName = *DevicePath;
    return ComPort->OpenPath(*DevicePath);
  }
  const int32_t PortNumber = PortNumberFromText(OutPortEdit->Text());
  PortName = "COM" + std::to_string(PortNumber);
  return ComPort->Open(PortNumber);
}

void TMainForm::StartTesting() {
  ComPort->SetBaudRate(LineSpeed);
  TestTime->SetOnTimer([this](TObject* Sender) { PairTestTimeTimer(Sender); });
  TestTime->SetInterval(FirstPairDelayMs);
  TestTime->SetEnabled(true);
  ConnectButton->SetCaption("Disconnect");
  ConnectButton->SetOnClick([this](TObject* Sender) { DisconnectClick(Sender); });
  AddLogEntry(LogStamp() + "Connected, testing...");
}

void TMainForm::DisconnectClick(TObject*) {
  ComPort->Close();
  TestTime->SetEnabled(false);
  ConnectButton->SetCaption("Connect");
  ConnectButton->SetOnClick([this](TObject* Sender) { ConnectClick(Sender); });
  AddLogEntry(LogStamp() + "Disconnected.");
}

void TMainForm::PairTestTimeTimer(TObject*) {
  TestTime->SetInterval(0);
  const uint8_t Entry = Random.MTNibble();
  LatestFix = FixSamples[Entry];
  ComPort->Send(LatestFix);
  LatestLabel->SetCaption(LatestFix);
  TestTime->SetInterval(PairIntervalMs);
}

void TMainForm::ProcessLine(std::string Line) {
  const TLineResponse Response = HandleReceivedLine(Line);
  if (Response.Reply != nullptr) ComPort->Send(*Response.Reply);
  AddLogEntry(LogStamp() + std::string(Response.LogMessage()));
  AddLogEntry(BytesAsText(Response.LoggedText));
}

void TMainForm::ConnectionLost(const std::string& Reason) {
  AddLogEntry(LogStamp() + ConnectionLostMessage(Reason));
}

void TMainForm::AddLogEntry(const std::string& Entry) {
  if (ListLogEntries) MainList->Items().Add(Entry);
  if (OnLogEntry) OnLogEntry(Entry);
}

void TMainForm::OutputStalled() {
  MainList->Items().Add(LogStamp() + OutputStalledMessage());
}

void TMainForm::OutputResumed(uint32_t Dropped) {
  MainList->Items().Add(LogStamp() + OutputResumedMessage(Dropped));
}

std::string TMainForm::LogStamp() {
  const TRegionalDateTime Now = NowInRegionalFormat();
  return "[" + Now.Date + " " + Now.Time + "] ";
}
