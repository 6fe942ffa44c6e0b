// The main window's layout, focus and display rules.
#include <unistd.h>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QtTest/QTest>
#include <fstream>

#include "console_fixture.h"
#include "emulation/fix_samples.h"

namespace {

struct TPlace {
  int Left, Top, Width, Height;
  bool operator==(const TPlace&) const = default;
};

// Used by gtest to print places in failure messages, such as "8,32 361x225".
std::ostream& operator<<(std::ostream& Out, const TPlace& P) {
  return Out << P.Left << "," << P.Top << " " << P.Width << "x" << P.Height;
}

TPlace PlaceOf(const TControl* Control) {
  return {Control->Left(), Control->Top(), Control->Width(), Control->Height()};
}

// Rows of the image in [From, To) that hold any pixel darker than the background.
bool HasInk(const QImage& Image, int From, int To) {
  // Rows past the image's height are never read, so a range that runs past the bottom is clipped.
  for (int Y = From; Y < To && Y < Image.height(); ++Y) {
    for (int X = 0; X < Image.width(); ++X) {
      // Gray below 128 counts as ink, whatever the exact background color.
      if (qGray(Image.pixel(X, Y)) < 128) return true;
    }
  }
  return false;
}

using LayoutTest = ConsoleTest;

TEST_F(LayoutTest, StartsWithTheDesignedWindowAndControls) {
  EXPECT_EQ(MainForm->Caption(), " ");
  EXPECT_EQ(MainForm->ClientWidth(), 377);
  EXPECT_EQ(MainForm->ClientHeight(), 305);
  const QRect Screen = QGuiApplication::primaryScreen()->availableGeometry();
  // The window is centred in the available screen area: on an area of 1920 pixels starting at 0, a
  // window 393 pixels wide is placed at (1920 − 393) / 2 = 763.
  EXPECT_EQ(MainForm->Left(), Screen.left() + (Screen.width() - MainForm->Width()) / 2);
  EXPECT_EQ(MainForm->Top(), Screen.top() + (Screen.height() - MainForm->Height()) / 2);
  EXPECT_FALSE(MainForm->Native().Window->windowIcon().isNull());

  EXPECT_EQ(MainForm->PortLabel->Caption(), "Com:");
  EXPECT_EQ(MainForm->PortLabel->Alignment(), TAlignment::taCenter);
  EXPECT_EQ(MainForm->PortLabel->Layout(), TTextLayout::tlCenter);
  EXPECT_EQ(MainForm->OutPortEdit->Text(), "11");
  // Focus starts in the port box with its whole text selected; the typing test relies on this.
  EXPECT_EQ(MainForm->ActiveControl(), MainForm->OutPortEdit);
  EXPECT_EQ(MainForm->OutPortEdit->SelText(), "11");
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Connect");
  EXPECT_EQ(MainForm->MainList->Items().Count(), 0);
  EXPECT_EQ(MainForm->MainList->ItemHeight(), 13);
  EXPECT_EQ(MainForm->LatestLabel->Caption(), "");
  EXPECT_FALSE(Streaming());
  EXPECT_FALSE(PortOpen());
}

TEST_F(LayoutTest, ControlsFollowTheirAnchorsWhenTheWindowGrowsAndShrinks) {
  TControl* Controls[] = {MainForm->PortLabel, MainForm->OutPortEdit, MainForm->ConnectButton,
                          MainForm->MainList, MainForm->LatestLabel};
  const TPlace AtStart[] = {
      {0, 8, 57, 21}, {56, 8, 33, 21}, {96, 8, 169, 21}, {8, 32, 361, 225}, {8, 264, 361, 33}};
  const TPlace Grown[] = {
      {0, 8, 57, 21}, {56, 8, 33, 21}, {96, 8, 169, 21}, {8, 32, 461, 325}, {8, 364, 461, 33}};
  for (int Index = 0; Index < 5; ++Index) EXPECT_EQ(PlaceOf(Controls[Index]), AtStart[Index]);

  MainForm->SetClientSize(477, 405);
  // The new size takes effect through the event loop, so the test waits for it before comparing
  // places.
  ASSERT_TRUE(WaitFor([] { return MainForm->ClientWidth() == 477; }));
  for (int Index = 0; Index < 5; ++Index) EXPECT_EQ(PlaceOf(Controls[Index]), Grown[Index]);

  MainForm->SetClientSize(377, 305);
  ASSERT_TRUE(WaitFor([] { return MainForm->ClientWidth() == 377; }));
  for (int Index = 0; Index < 5; ++Index) EXPECT_EQ(PlaceOf(Controls[Index]), AtStart[Index]);
}

TEST_F(LayoutTest, TabGoesFromPortBoxToButtonToLogAndBack) {
  TControl* Expected[] = {MainForm->ConnectButton, MainForm->MainList, MainForm->OutPortEdit,
                          MainForm->ConnectButton};
  for (TControl* Next : Expected) {
    // Each Tab is sent to whichever widget has focus at that moment.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(MainForm->ActiveControl(), Next);
  }
  // Coming back by Tab selects the whole text again.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(MainForm->ActiveControl(), MainForm->OutPortEdit);
  EXPECT_EQ(MainForm->OutPortEdit->SelText(), "11");
}

TEST_F(LayoutTest, TypingADigitAtStartReplacesTheNumberAndEnterClicksNothing) {
  // Because "11" is selected at start, the typed digit replaces it rather than being added to it.
  QTest::keyClicks(QApplication::focusWidget(), "7");
  EXPECT_EQ(MainForm->OutPortEdit->Text(), "7");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  // Queued events are handled first, so a click caused by Return would already have sent its
  // request.
  Application->ProcessMessages();
  // A click would have asked the receiver at once.
  EXPECT_FALSE(MainForm->RequestPending());
  EXPECT_EQ(MainForm->MainList->Items().Count(), 0);
  EXPECT_EQ(MainForm->ConnectButton->Caption(), "Connect");
}

TEST_F(LayoutTest, TheLogGetsAScrollBarButNeverScrollsByItselfOrSideways) {
  auto* List = static_cast<QAbstractScrollArea*>(NativeOf(MainForm->MainList));
  EXPECT_FALSE(List->verticalScrollBar()->isVisible());
  const std::string Wide(400, 'W');
  for (int Index = 0; Index < 100; ++Index) MainForm->MainList->Items().Add(Wide);
  Application->ProcessMessages();
  // Each row is 13 pixels high, so a viewport of 221 pixels shows 17 rows and the maximum is 100 −
  // 17 = 83.
  const int RowsInView = List->viewport()->height() / 13;
  EXPECT_EQ(List->verticalScrollBar()->maximum(), 100 - RowsInView);
  EXPECT_TRUE(List->verticalScrollBar()->isVisible());
  EXPECT_FALSE(List->horizontalScrollBar()->isVisible());
  EXPECT_EQ(MainForm->MainList->TopIndex(), 0);
  EXPECT_EQ(MainForm->MainList->Items()[99], Wide);
}

// Resident memory of this process, in KiB.
long ResidentKiB() {
  std::ifstream Statm("/proc/self/statm");
  long Size = 0, Resident = 0;
  Statm >> Size >> Resident;
  // The second field of statm is the resident size in pages; with 4096-byte pages, each page
  // counts as 4 KiB.
  return Resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Hours of a device that queries every few milliseconds: the log keeps every
// entry, draws and scrolls, and holds little more than the text itself. A log
// that slows down as it grows shows as a test that runs into its time-out.
TEST_F(LayoutTest, TheLogKeepsHundredsOfThousandsOfEntriesInModestMemory) {
  auto* List = static_cast<QAbstractScrollArea*>(NativeOf(MainForm->MainList));
  const std::string Entry = "[2026-12-15 17:05:09] Replied to query: ";
  const int Count = 400000;
  const long Before = ResidentKiB();
  for (int Index = 0; Index < Count; ++Index) {
    MainForm->MainList->Items().Add(Entry + std::to_string(Index));
    // Pumping events every 1000 entries keeps the list drawing and laying out as it grows, so a
    // cost that rises with its size shows in the run time.
    if (Index % 1000 == 0) Application->ProcessMessages();  // as the message loop does
  }
  Application->ProcessMessages();
  const long Grown = ResidentKiB() - Before;
  List->verticalScrollBar()->setValue(List->verticalScrollBar()->maximum());
  List->viewport()->repaint();
  EXPECT_EQ(MainForm->MainList->Items().Count(), Count);
  EXPECT_EQ(MainForm->MainList->Items()[Count - 1], Entry + std::to_string(Count - 1));
  // After scrolling to the maximum, the top row is the one that leaves exactly a viewport of rows
  // below it.
  EXPECT_EQ(MainForm->MainList->TopIndex(), Count - List->viewport()->height() / 13);
#ifndef __SANITIZE_ADDRESS__  // its quarantine keeps freed memory resident
  // About 18 MiB of text; a widget item per entry would need several times that.
  EXPECT_LT(Grown, 48 * 1024) << "KiB for " << Count << " entries";
#else
  (void)Grown;
#endif
}

TEST_F(LayoutTest, ThePairSentLastShowsOnTwoLinesCutAtTheRightEdge) {
  TFarEnd& Device = ConnectToPort11();
  ASSERT_TRUE(WaitFor([] { return !MainForm->LatestLabel->Caption().empty(); }));
  EXPECT_NE(Device.Received().find(MainForm->LatestLabel->Caption()), std::string::npos);
  const QImage Image = NativeOf(MainForm->LatestLabel)->grab().toImage();
  // The label is 33 pixels high: two bands of 13 rows for the two sentences, and 7 rows below them
  // that must stay empty.
  ASSERT_EQ(Image.height(), 33);
  EXPECT_TRUE(HasInk(Image, 0, 13)) << "the GGA line";
  EXPECT_TRUE(HasInk(Image, 13, 26)) << "the RMC line";
  EXPECT_FALSE(HasInk(Image, 26, 33)) << "a wrapped third line";
  // The GGA line is wider than the label: it reaches the right edge.
  EXPECT_TRUE(HasInk(Image.copy(Image.width() - 12, 0, 12, 13), 0, 13));
}

}  // namespace
