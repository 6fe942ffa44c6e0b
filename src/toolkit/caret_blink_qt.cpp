/*
 * Stops the caret blinking once the operator has been idle for BlinkFor: a single-shot timer sets
 * the flash time to 0, and an application-wide event filter puts back the saved flash time and
 * restarts the timer on each key press, click, focus change or window activation.
 */
#include "toolkit/caret_blink_qt.h"

#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

TCaretBlinkLimit::TCaretBlinkLimit(std::chrono::milliseconds BlinkFor)
    : FFlashTime(QGuiApplication::styleHints()->cursorFlashTime()) {
  FQuiet.setSingleShot(true);
  FQuiet.setInterval(BlinkFor);
  QObject::connect(&FQuiet, &QTimer::timeout, this,
                   [] { QGuiApplication::styleHints()->setCursorFlashTime(0); });
  QCoreApplication::instance()->installEventFilter(this);
  FQuiet.start();
}

TCaretBlinkLimit::~TCaretBlinkLimit() {
  QGuiApplication::styleHints()->setCursorFlashTime(FFlashTime);
}

bool TCaretBlinkLimit::eventFilter(QObject*, QEvent* Event) {
  switch (Event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
      Touched();
      break;
    default:
      break;
  }
  // Returning false lets every event go on to its target; the filter only watches.
  return false;
}

void TCaretBlinkLimit::Touched() {
  if (QGuiApplication::styleHints()->cursorFlashTime() != FFlashTime) {
    QGuiApplication::styleHints()->setCursorFlashTime(FFlashTime);
  }
  FQuiet.start();
}
