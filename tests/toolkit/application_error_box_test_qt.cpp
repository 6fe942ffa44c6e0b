// The default error box on Qt, as an operator meets it.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <stdexcept>

#include "toolkit/application.h"

namespace {

TEST(ApplicationErrorBox, IsModalWithTitleStopIconOkAndMessageWithFullStop) {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  int Looks = 0;
  // Looks for the box from inside its own message loop, then presses OK.
  QTimer Watcher;
  Watcher.setInterval(10);
  QObject::connect(&Watcher, &QTimer::timeout, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (Box == nullptr) {
      if (++Looks > 2000) QApplication::closeAllWindows();  // never hang the suite
      return;
    }
    Title = Box->windowTitle();
    Text = Box->text();
    Icon = Box->icon();
    Buttons = Box->standardButtons();
    Box->button(QMessageBox::Ok)->click();
  });
  Watcher.start();
  Application->HandleException(std::runtime_error("'COM11' is not a valid integer value"));
  Watcher.stop();

  EXPECT_EQ(Title.toStdString(), "gnss-emulator");
  EXPECT_EQ(Text.toStdString(), "'COM11' is not a valid integer value.");
  EXPECT_EQ(Icon, QMessageBox::Critical);
  EXPECT_EQ(Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

}  // namespace
