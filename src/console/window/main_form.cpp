#include "console/window/main_form.h"

#include <string>

#include "console/cli/port_number.h"
#include "toolkit/application.h"
#include "toolkit/bytes_error.h"

TMainForm* MainForm = nullptr;

TMainForm::TMainForm() {
  SetCaption(" ");
  SetClientSize(377, 305);
  OnCreate = [this](TObject* Sender) { FormCreate(Sender); };

  // Created in the order of the window's resource; fields keep their own order.
  PortLabel = CreateComponent<TLabel>(*this);
  PortLabel->SetBounds(0, 8, 57, 21);
  PortLabel->SetCaption("Com:");
  PortLabel->SetAlignment(TAlignment::taCenter);
  PortLabel->SetLayout(TTextLayout::tlCenter);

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

  MainList = CreateComponent<TListBox>(*this);
  MainList->SetBounds(8, 32, 361, 225);
  MainList->SetAnchors({.Left = true, .Top = true, .Right = true, .Bottom = true});
  MainList->SetTabOrder(2);
  MainList->SetItemHeight(13);

  DoCreate();
}

TMainForm::~TMainForm() {
  SetSession(nullptr);
}

void TMainForm::FormCreate(TObject*) {
  ShowConnected(false);
}

void TMainForm::SetSession(TWindowSession* Session) {
  if (FSession != nullptr) FSession->SetEvents(nullptr);
  FSession = Session;
  FRequestPending = false;
  if (FSession != nullptr) FSession->SetEvents(this);
}

// A click while the receiver has not answered the last one is dropped: the
// button still names what the last answer left, so the click could only ask
// for what is on its way already, or undo it before the operator saw it
// done. The answer comes within moments; the button is not greyed out for
// them, which would flicker and move the focus.
void TMainForm::ConnectClick(TObject*) {
  if (FRequestPending) return;
  // The port box is read at each click; a text that names no port is an
  // error for the error box, before anything else happens.
  const int32_t PortNumber = PortNumberFromText(OutPortEdit->Text());
  if (FSession == nullptr) return;
  FRequestPending = true;
  FSession->Connect(PortNumber);
}

void TMainForm::DisconnectClick(TObject*) {
  if (FRequestPending || FSession == nullptr) return;
  FRequestPending = true;
  FSession->Disconnect();
}

void TMainForm::ShowConnected(bool Connected) {
  ConnectButton->SetCaption(Connected ? "Disconnect" : "Connect");
  if (Connected) {
    ConnectButton->SetOnClick([this](TObject* Sender) { DisconnectClick(Sender); });
  } else {
    ConnectButton->SetOnClick([this](TObject* Sender) { ConnectClick(Sender); });
  }
}

void TMainForm::SessionEntry(const std::string& Stamp, const std::string& Text) {
  MainList->Items().Add(Stamp + Text);
}

void TMainForm::SessionConnected() {
  FRequestPending = false;
  ShowConnected(true);
}

void TMainForm::SessionConnectFailed() {
  FRequestPending = false;
}

void TMainForm::SessionDisconnected() {
  FRequestPending = false;
  ShowConnected(false);
}

void TMainForm::SessionMessageSent(const std::string& Message) {
  LatestLabel->SetCaption(Message);
}

void TMainForm::SessionError(const std::string& Message) {
  Application->HandleException(EBytesError(Message));
}

// As closing the window does: the program ends with status 0.
void TMainForm::SessionStopRequested() {
  Close();
}
