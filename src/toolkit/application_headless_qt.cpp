// The application object without a window, on Qt: the offscreen platform
// needs no display, and the forms and timers work on it as on any other.
#include <QApplication>
#include <QByteArray>

#include "toolkit/application.h"

void TApplication::PrepareWithoutDisplay() {
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
}

void TApplication::RunWithoutWindow() {
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::exec();
}

void TApplication::Terminate() {
  QCoreApplication::quit();
}
