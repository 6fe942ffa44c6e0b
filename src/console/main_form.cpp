/*
 * Builds the operator's window in code, with a port box, a connect button, the log list, a label
 * for the latest message and the stream timer. DoCreate runs FormCreate, which makes one serial
 * endpoint and the receiver, with the form itself as the receiver's log. A click reads the port
 * box and connects; on success the button's caption and handler switch to disconnect. Log entries
 * go to the list and to the optional callbacks that another log may hang on.
 */
#include "console/main_form.h"

#include <string>

#include "console/port_number.h"
#include "serial/com.h"

TMainForm* MainForm = nullptr;

TMainForm::TMainForm() {
  SetCaption(" ");
  SetClientSize(377, 305);
  // Set before the controls exist, but fired only by DoCreate at the end.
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

  // Last, so that FormCreate finds TestTime and LatestLabel already made.
  DoCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate(TObject*) {
  // Target 0 stands until a click sets it from the port box.
  FEndpoint = std::make_unique<TSerialEndpoint>(std::make_unique<TCom>(), 0);
  // The form is its own receiver log, reached through its private base.
  FReceiver = std::make_unique<TReceiver>(*FEndpoint, *TestTime, static_cast<TReceiverLog&>(*this));
  FReceiver->OnMessageSent = [this](const std::string& Message) {
    LatestLabel->SetCaption(Message);
  };
}

void TMainForm::ConnectClick(TObject*) {
  // The port box is read at each click; a text that names no port is an
  // error for the error box, before anything else happens.
  FEndpoint->SetTarget(PortNumberFromText(OutPortEdit->Text()));
  // On failure the button keeps its Connect caption and handler.
  if (FReceiver->Connect()) ShowConnected();
}

void TMainForm::ShowConnected() {
  ConnectButton->SetCaption("Disconnect");
  // Caption and handler change together, so the button's text always names what a click does.
  ConnectButton->SetOnClick([this](TObject* Sender) { DisconnectClick(Sender); });
}

void TMainForm::DisconnectClick(TObject*) {
  FReceiver->Disconnect();
  ConnectButton->SetCaption("Connect");
  ConnectButton->SetOnClick([this](TObject* Sender) { ConnectClick(Sender); });
}

void TMainForm::AddLogEntry(const std::string& Entry) {
  MainList->Items().Add(Entry);
  if (OnLogEntry) OnLogEntry(Entry);
}

void TMainForm::Entry(const std::string& Stamp, const std::string& Text) {
  AddLogEntry(Stamp + Text);
}

void TMainForm::OutputNotice(const std::string& Stamp, const std::string& Text) {
  // Output notices reach the list only: OnLogEntry, and so a transcript, never sees them.
  MainList->Items().Add(Stamp + Text);
}

void TMainForm::Seeded(uint32_t Seed) {
  if (OnSeeded) OnSeeded(Seed);
}

void TMainForm::FaultChanged(const std::string& Kind, bool Started) {
  if (OnFaultChanged) OnFaultChanged(Kind, Started);
}

std::string TMainForm::LogStamp() {
  // Qualified to call the free function; unqualified, the member would call itself.
  return ::LogStamp();
}
