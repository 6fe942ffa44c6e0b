// TMainForm: the operator's window. It asks its receiver (a TWindowSession,
// on the event loop's thread) to connect and disconnect, and shows what the
// receiver tells it: the activity log, the state of the connection and the
// message sent last. It never waits for the receiver.
#pragma once

#include <cstdint>
#include <string>

#include "console/window/window_session.h"
#include "toolkit/controls.h"
#include "toolkit/form.h"

class TMainForm : public TForm, private TWindowSessionEvents {
 public:
  // Builds the window with its controls, then runs FormCreate.
  TMainForm();
  ~TMainForm() override;

  TLabel* PortLabel;
  TEdit* OutPortEdit;
  TButton* ConnectButton;
  TListBox* MainList;
  TLabel* LatestLabel;

  void FormCreate(TObject* Sender);
  void ConnectClick(TObject* Sender);
  void DisconnectClick(TObject* Sender);

  // The receiver the window controls and is told by; nullptr for none.
  // Attached, the session must outlive the attachment: setting another (or
  // nullptr) ends it, and so does the window's end.
  void SetSession(TWindowSession* Session);

  // True from a click that asked the receiver something until its answer.
  bool RequestPending() const { return FRequestPending; }

 private:
  void SessionEntry(const std::string& Stamp, const std::string& Text) override;
  void SessionConnected() override;
  void SessionConnectFailed() override;
  void SessionDisconnected() override;
  void SessionMessageSent(const std::string& Message) override;
  void SessionError(const std::string& Message) override;
  void SessionStopRequested() override;
  void ShowConnected(bool Connected);

  TWindowSession* FSession = nullptr;
  bool FRequestPending = false;
};

// The one window.
extern TMainForm* MainForm;
