// Connecting and disconnecting at the operator's click, and the entries of
// the activity log that tell what happened.
#include <QMessageBox>
#include <QTimer>
#include <regex>

#include "console_fixture.h"
#include "emulation/fix_samples.h"
#include "serial/com.h"

namespace {

using ConnectionTest = ConsoleTest;

bool IsStamped(const std::string& Entry, const std::string& Message) {
  return std::regex_match(
      Entry,
      std::regex(std::string(StampPattern) +
                 std::regex_replace(Message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")));
}

void ExpectDisconnected() {
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Connect");
  EXPECT_FALSE(MainForm->TestTime->Enabled());
  EXPECT_FALSE(MainForm->ComPort().IsOpen());
}

TEST_F(ConnectionTest, AConnectLogsOneStampedEntryAndSendsTheFirstPairAtOnce) {
  TFarEnd& Device = MapPort(11);
  ClickConnectButton();
  // Armed with 1 ms: the first pair needs no one-second wait.
  EXPECT_EQ(MainForm->TestTime->Interval(), 1u);
  EXPECT_TRUE(MainForm->TestTime->Enabled());
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Disconnect");
  EXPECT_TRUE(MainForm->ComPort().IsOpen());
  ASSERT_EQ(Entries().size(), 1u);
  EXPECT_TRUE(IsStamped(Entries()[0], "Connected, testing...")) << Entries()[0];

  ASSERT_TRUE(WaitFor([&Device] { return Device.Received().size() >= 154; }));
  EXPECT_EQ(Device.Received().substr(0, 154), MainForm->Receiver().LatestMessage());
  EXPECT_EQ(MainForm->TestTime->Interval(), 1000u);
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
  EXPECT_TRUE(MainForm->ComPort().IsOpen());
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
    EXPECT_EQ(MainForm->LatestLabel->Caption(), MainForm->Receiver().LatestMessage());
    const std::string Shown = MainForm->Receiver().LatestMessage();

    ClickConnectButton();
    Expected.push_back("Disconnected.");
    ExpectDisconnected();
    // The label keeps the last pair; no further pair goes out.
    EXPECT_EQ(MainForm->LatestLabel->Caption(), Shown);
    const size_t AtDisconnect = Device.Received().size();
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
  EXPECT_TRUE(MainForm->TestTime->Enabled());
  // The stream goes on ticking into a closed port, and nothing more is logged.
  PumpFor(1200ms);
  EXPECT_EQ(Entries().size(), 2u);

  ClickConnectButton();
  ASSERT_EQ(Entries().size(), 3u);
  EXPECT_TRUE(IsStamped(Entries()[2], "Disconnected."));
  ExpectDisconnected();
}

TEST_F(ConnectionTest, ClosingTheWindowWhileConnectedEndsTheLoopWithNoFurtherEntry) {
  ConnectToPort11();
  const size_t Logged = Entries().size();
  // As the operator does: the window is closed from inside the running loop.
  QTimer::singleShot(0, [] { MainForm->Close(); });
  Application->Run(*MainForm);
  EXPECT_FALSE(MainForm->Visible());
  EXPECT_EQ(Entries().size(), Logged);
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Disconnect");
}

}  // namespace
