// The default error box on Qt, as an operator meets it.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <stdexcept>
#include <string>

#include "toolkit/application.h"
#include "toolkit/bytes_error.h"

namespace {

struct TShownBox {
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
};

// Hands Error to the default display, looks at the box from inside its own
// message loop, then presses OK.
TShownBox ShowAndPressOk(const std::exception& Error) {
  TShownBox Shown;
  int Looks = 0;
  QTimer Watcher;
  Watcher.setInterval(10);
  QObject::connect(&Watcher, &QTimer::timeout, [&] {
    auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (Box == nullptr) {
      if (++Looks > 2000) QApplication::closeAllWindows();  // never hang the suite
      return;
    }
    Shown.Title = Box->windowTitle();
    Shown.Text = Box->text();
    Shown.Icon = Box->icon();
    Shown.Buttons = Box->standardButtons();
    Box->button(QMessageBox::Ok)->click();
  });
  Watcher.start();
  Application->HandleException(Error);
  Watcher.stop();
  return Shown;
}

TEST(ApplicationErrorBox, IsModalWithTitleStopIconOkAndMessageWithFullStop) {
  const TShownBox Shown =
      ShowAndPressOk(std::runtime_error("'COM11' is not a valid integer value"));
  EXPECT_EQ(Shown.Title.toStdString(), "gnss-emulator");
  EXPECT_EQ(Shown.Text.toStdString(), "'COM11' is not a valid integer value.");
  EXPECT_EQ(Shown.Icon, QMessageBox::Critical);
  EXPECT_EQ(Shown.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// A quoted text may hold a NUL byte (typed as its picture); the box shows all
// of it rather than stopping where a C string would.
TEST(ApplicationErrorBox, ShowsEveryByteOfAQuotedText) {
  const TShownBox Shown =
      ShowAndPressOk(EBytesError(std::string("'1\0"
                                             "1' is not a valid integer value",
                                             34)));
  EXPECT_EQ(Shown.Text, QString::fromUtf8("'1\u24001' is not a valid integer value."));
}

}  // namespace
