/*
 * Builds a fresh main window for each test and drives it as an operator would. SetUp unsets the
 * locale variables, makes a session that posts to the window thread and shows the form, waiting
 * until it has a focused control. TearDown undoes this in reverse: it detaches the session from
 * the form before destroying it, then the form, then the far ends and the port mapping. MapPort
 * keeps each far end alive in FarEnds until teardown. ClickConnectButton watches for a modal error
 * box while the click runs.
 */
#include "console_fixture.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTimer>

#include "emulation/fix_samples.h"
#include "toolkit/application.h"

void ConsoleTest::SetUp() {
  Mapping = std::make_unique<TPortMapping>();
  ConfigHome = Mapping->Root();
  // Unset before the session and form exist, so that stamps are formatted without a user locale.
  for (const char* Variable : {"LC_ALL", "LC_TIME", "LANG"}) unsetenv(Variable);

  Session =
      std::make_unique<TWindowSession>(TSessionOptions{}, std::nullopt, Application->Poster());
  MainForm = new TMainForm();
  MainForm->SetSession(Session.get());
  MainForm->Show();
  ASSERT_TRUE(WaitFor([] { return MainForm->Visible() && MainForm->ActiveControl() != nullptr; }));
}

void ConsoleTest::TearDown() {
  // As the program ends: the receiver first, which releases the port.
  MainForm->SetSession(nullptr);
  Session.reset();
  delete MainForm;
  MainForm = nullptr;
  // Far ends go before the mapping that names their terminals.
  FarEnds.clear();
  Mapping.reset();
}

TFarEnd& ConsoleTest::MapPort(int PortNumber) {
  FarEnds.push_back(std::make_unique<TFarEnd>());
  Mapping->Add(PortNumber, FarEnds.back()->SlavePath());
  return *FarEnds.back();
}

std::vector<std::string> ConsoleTest::Entries() const {
  std::vector<std::string> Result;
  const TStrings& Items = MainForm->MainList->Items();
  for (int Index = 0; Index < Items.Count(); ++Index) Result.push_back(Items[Index]);
  return Result;
}

TErrorBoxSeen ConsoleTest::ClickConnectButton() {
  TErrorBoxSeen Seen;
  // A modal box's own event loop keeps click() from returning until the box closes. This timer
  // still fires inside that loop, so it can read the box and press Ok. Without it, the test would
  // block.
  QTimer Watch;
  Watch.setInterval(10);
  QObject::connect(&Watch, &QTimer::timeout, [&Seen] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (Box == nullptr) return;
    ++Seen.Count;
    Seen.Title = Box->windowTitle();
    Seen.Text = Box->text();
    Seen.Icon = Box->icon();
    Seen.Buttons = Box->standardButtons();
    Box->button(QMessageBox::Ok)->click();
  });
  Watch.start();
  static_cast<QPushButton*>(NativeOf(MainForm->ConnectButton))->click();
  Watch.stop();
  EXPECT_TRUE(WaitFor([] { return !MainForm->RequestPending(); })) << "no answer";
  return Seen;
}

TFarEnd& ConsoleTest::ConnectToPort11() {
  TFarEnd& Device = MapPort(11);
  ClickConnectButton();
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Disconnect");
  // The far end's first bytes, as many as in the first fix sample, show that the stream has
  // started.
  EXPECT_TRUE(WaitFor([&Device] { return Device.Received().size() >= FixSamples[0].size(); }));
  return Device;
}
