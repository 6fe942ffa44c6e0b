// Connecting and disconnecting at the operator's click, and the entries of
// the activity log that tell what happened; the window and the receiver's
// loop, each going on while the other is busy.
#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <regex>
#include <thread>

#include "console_fixture.h"
#include "emulation/fix_samples.h"
#include "toolkit/bytes_error.h"

namespace {

bool IsStamped(const std::string& Entry, const std::string& Message) {
  return std::regex_match(
      Entry,
      std::regex(std::string(StampPattern) +
                 std::regex_replace(Message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")));
}

class ConnectionTest : public ConsoleTest {
 protected:
  void ExpectDisconnected() {
    EXPECT_EQ(MainForm->ConnectButton->Caption(), "Connect");
    EXPECT_FALSE(Streaming());
    EXPECT_FALSE(PortOpen());
  }
  // True once the label under the log shows a pair that went out on the wire.
  static bool LabelShowsAPairOf(const TFarEnd& Device) {
    const std::string Shown = MainForm->LatestLabel->Caption();
    return Shown.size() == 154 && Device.Received().find(Shown) != std::string::npos;
  }
};

TEST_F(ConnectionTest, AConnectLogsOneStampedEntryAndSendsTheFirstPairAtOnce) {
  TFarEnd& Device = MapPort(11);
  const auto Clicked = std::chrono::steady_clock::now();
  ClickConnectButton();
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Disconnect");
  EXPECT_TRUE(PortOpen());
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_TRUE(IsStamped(Entries()[0], "Connected, testing...")) << Entries()[0];

  ASSERT_TRUE(WaitFor([&Device] { return Device.Received().size() >= 154; }));
  // The first pair needs no one-second wait; the allowance is the machine's.
  EXPECT_LT(Device.ArrivalOf(0) - Clicked, 500ms);
  EXPECT_TRUE(WaitFor([&Device] { return LabelShowsAPairOf(Device); }));
  EXPECT_EQ(MainForm->LatestLabel->Caption(), Device.Received().substr(0, 154));
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(ConnectionTest, PortTextsThatSelectAPortNameItInTheFailureEntries) {
  const struct {
    const char* Text;
    const char* Named;
  } Cases[] = {{"11", "11"}, {" 11", "11"},       {"+11", "11"}, {"011", "11"},
               {"$B", "11"}, {"0xb", "11"},       {"X0B", "11"}, {"267", "267"},
               {"0", "0"},   {"$FFFFFFFF", "-1"}, {"-5", "-5"}};
  for (const auto& Case : Cases) {
    const size_t Before = Entries().size();
    MainForm->OutPortEdit->SetText(Case.Text);
    const TErrorBoxSeen Box = ClickConnectButton();
    EXPECT_EQ(Box.Count, 0) << Case.Text;
    const std::vector<std::string> After = Entries();
    ASSERT_EQ(After.size(), Before + 3) << Case.Text;
    EXPECT_EQ(After[Before], std::string("Failed to connect to COM") + Case.Named + ".");
    EXPECT_EQ(After[Before + 1], "Please check the settings and try again.");
    EXPECT_TRUE(After[Before + 2].starts_with("Reason: ")) << After[Before + 2];
    EXPECT_EQ(MainForm->OutPortEdit->Text(), Case.Text);
    ExpectDisconnected();
  }
}

TEST_F(ConnectionTest, AFailedConnectEndsWithTheSystemsReason) {
  TFarEnd& Device = MapPort(11);
  Device.HoldExclusively();  // as another program may, even when this one runs as root
  ClickConnectButton();
  EXPECT_EQ(Entries(), (std::vector<std::string>{
                           "Failed to connect to COM11.",
                           "Please check the settings and try again.",
                           "Reason: " + Mapping->Link(11).string() + ": the port is in use.",
                       }));
  ExpectDisconnected();
}

TEST_F(ConnectionTest, AMappedPortReachedByAnotherSpellingConnects) {
  MapPort(11);
  MainForm->OutPortEdit->SetText("0xb");
  ClickConnectButton();
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Disconnect");
  EXPECT_TRUE(PortOpen());
}

TEST_F(ConnectionTest, TextsThatAreNoIntegerShowTheErrorBoxAndChangeNothing) {
  MapPort(11);
  for (const char* Text : {"", " ", "11 ", "1.5", "COM11", "-", "$", "2147483648", "1\xE9"}) {
    MainForm->OutPortEdit->SetText(Text);
    const TErrorBoxSeen Box = ClickConnectButton();
    EXPECT_EQ(Box.Count, 1) << "'" << Text << "'";
    EXPECT_EQ(Box.Title, "gnss-emulator");
    // Appended rather than prefixed: GCC 12 at -O3 takes the insert at the
    // front of a temporary for an overlapping copy (-Wrestrict).
    EXPECT_EQ(Box.Text,
              ToDisplayString(std::string("'") + Text + "' is not a valid integer value."));
    EXPECT_EQ(Box.Icon, QMessageBox::Critical);
    EXPECT_EQ(Box.Buttons, QMessageBox::Ok);
    EXPECT_TRUE(Entries().empty());
    EXPECT_EQ(MainForm->OutPortEdit->Text(), Text);
    ExpectDisconnected();
  }
}

TEST_F(ConnectionTest, ConnectAndDisconnectCyclesLogInOrderAndStopTheStream) {
  TFarEnd& Device = MapPort(11);
  std::vector<std::string> Expected;
  for (int Cycle = 0; Cycle < 3; ++Cycle) {
    const size_t Sent = Device.Received().size();
    ClickConnectButton();
    Expected.push_back("Connected, testing...");
    ASSERT_TRUE(WaitFor([&] { return Device.Received().size() >= Sent + 154; }));

    ClickConnectButton();
    Expected.push_back("Disconnected.");
    ExpectDisconnected();
    // The label keeps the last pair sent; no further pair goes out.
    const size_t AtDisconnect = Device.Received().size();
    EXPECT_EQ(MainForm->LatestLabel->Caption(), Device.Received().substr(AtDisconnect - 154));
    EXPECT_EQ(AtDisconnect % 154, 0u);
    PumpFor(1200ms);
    EXPECT_EQ(Device.Received().size(), AtDisconnect);
  }
  const std::vector<std::string> Logged = Entries();
  ASSERT_EQ(Logged.size(), Expected.size());
  for (size_t Index = 0; Index < Logged.size(); ++Index) {
    EXPECT_TRUE(IsStamped(Logged[Index], Expected[Index])) << Logged[Index];
  }
}

TEST_F(ConnectionTest, ALostDeviceIsLoggedOnceAndTheStateWaitsForTheOperator) {
  TFarEnd& Device = ConnectToPort11();
  Device.Hangup();
  ASSERT_TRUE(WaitFor([this] { return Entries().size() == 2; }));
  EXPECT_TRUE(IsStamped(Entries()[1], ConnectionLostMessage("the device was disconnected")))
      << Entries()[1];
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Disconnect");
  // The stream goes on ticking into a closed port, and nothing more is logged.
  EXPECT_TRUE(Streaming());
  EXPECT_FALSE(PortOpen());
  PumpFor(1200ms);
  EXPECT_EQ(Entries().size(), 2u);

  ClickConnectButton();
  ASSERT_EQ(Entries().size(), 3u);
  EXPECT_TRUE(IsStamped(Entries()[2], "Disconnected."));
  ExpectDisconnected();
}

TEST_F(ConnectionTest, ClosingTheWindowWhileConnectedEndsTheProgramWithNoFurtherEntryOrWrite) {
  TFarEnd& Device = ConnectToPort11();
  const size_t Logged = Entries().size();
  // As the operator does: the window is closed from inside the running loop.
  QTimer::singleShot(0, [] { MainForm->Close(); });
  Application->Run(*MainForm);
  EXPECT_FALSE(MainForm->Visible());
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Disconnect");
  // Then as the program ends: the receiver, then the window.
  MainForm->SetSession(nullptr);
  Session.reset();
  const size_t Written = Device.Received().size();
  PumpFor(1200ms);
  EXPECT_EQ(Entries().size(), Logged);
  EXPECT_EQ(Device.Received().size(), Written);
}

// The operator's click is answered once the loop has done it; a click meanwhile
// (a double click) asks nothing more, rather than connecting twice or undoing
// the connect unseen.
TEST_F(ConnectionTest, ClicksWhileTheAnswerIsOnItsWayAreDropped) {
  MapPort(11);
  auto* Button = static_cast<QPushButton*>(NativeOf(MainForm->ConnectButton));
  for (const char* Then : {"Disconnect", "Connect"}) {
    Button->click();
    EXPECT_TRUE(MainForm->RequestPending());
    Button->click();
    ASSERT_TRUE(WaitFor([] { return !MainForm->RequestPending(); }));
    EXPECT_EQ(MainForm->ConnectButton->Caption(), Then);
  }
  PumpFor(300ms);
  const std::vector<std::string> Logged = Entries();
  ASSERT_EQ(Logged.size(), 2u);
  EXPECT_TRUE(IsStamped(Logged[0], "Connected, testing...")) << Logged[0];
  EXPECT_TRUE(IsStamped(Logged[1], "Disconnected.")) << Logged[1];
  ExpectDisconnected();
}

// The window's thread handles no event for seconds: the pairs go out on the
// line on time all the same, and what the loop told the window meanwhile
// shows, in order, once it handles events again.
TEST_F(ConnectionTest, PairsGoOutOnTimeWhileTheWindowHandlesNoEvents) {
  TFarEnd& Device = ConnectToPort11();
  const size_t Logged = Entries().size();
  constexpr size_t Pairs = 4;
  const auto Deadline = std::chrono::steady_clock::now() + WaitDeadline;
  while (Device.Received().size() < Pairs * 154 && std::chrono::steady_clock::now() < Deadline) {
    std::this_thread::sleep_for(5ms);  // the window thread blocked, as by a long handler
  }
  ASSERT_GE(Device.Received().size(), Pairs * 154);
  for (size_t Index = 1; Index < Pairs; ++Index) {
    const auto Apart = Device.ArrivalOf(Index * 154) - Device.ArrivalOf((Index - 1) * 154);
    EXPECT_GE(Apart, 1000ms - 20ms) << "pair " << Index;
    EXPECT_LE(Apart, 1000ms + 300ms) << "pair " << Index;
  }
  EXPECT_EQ(Entries().size(), Logged);

  Device.Write("$PTNLQBA\r\n");
  ASSERT_TRUE(WaitFor([&] { return Entries().size() == Logged + 2; }));
  EXPECT_TRUE(IsStamped(Entries()[Logged], "Replied to query:")) << Entries()[Logged];
  EXPECT_EQ(Entries()[Logged + 1], "$PTNLQBA");
  EXPECT_TRUE(WaitFor([&Device] { return LabelShowsAPairOf(Device); }));
}

// An error that escapes the receiver's work on the loop goes to the window's
// error box, every byte of its message; the receiver goes on.
TEST_F(ConnectionTest, AnErrorOnTheLoopGoesToTheErrorBoxAndTheReceiverGoesOn) {
  std::vector<std::string> Errors;
  Application->OnException = [&](const std::exception& Error) {
    Errors.push_back(ErrorMessage(Error));
  };
  const std::string Message = std::string("a failure of '") + '\0' + "' on the loop";
  Session->Inspect([Message](TReceiverSession&) { throw EBytesError(Message); });
  const bool Shown = WaitFor([&] { return !Errors.empty(); });
  Application->OnException = nullptr;
  ASSERT_TRUE(Shown);
  EXPECT_EQ(Errors, std::vector<std::string>{Message});

  ConnectToPort11();
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Disconnect");
}

}  // namespace
