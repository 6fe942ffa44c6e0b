#include "toolkit/caret_blink_qt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <QWidget>

#include "wait_for.h"

namespace {

int FlashTime() {
  return QGuiApplication::styleHints()->cursorFlashTime();
}

// The caret stops blinking once nobody has touched the window for a while,
// blinks again at the next key press, and blinks as the platform has it once
// the limit has gone.
TEST(CaretBlink, StopsAfterAQuietWhileAndBlinksAgainOnAKey) {
  const int Platform = FlashTime();
  ASSERT_GT(Platform, 0);
  QWidget Window;
  {
    const TCaretBlinkLimit Limit(50ms);
    EXPECT_EQ(FlashTime(), Platform);
    ASSERT_TRUE(WaitFor([] { return FlashTime() == 0; }));

    QKeyEvent Key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QCoreApplication::sendEvent(&Window, &Key);
    EXPECT_EQ(FlashTime(), Platform);
    ASSERT_TRUE(WaitFor([] { return FlashTime() == 0; }));
  }
  EXPECT_EQ(FlashTime(), Platform);
}

}  // namespace
