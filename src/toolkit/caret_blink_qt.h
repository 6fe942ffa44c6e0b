// How long the caret of an edit box blinks on Qt: for a while after the
// operator's last key press or click, then it stays lit, as desktop toolkits
// do (GTK stops after 10 s). A window nobody touches then does not wake twice
// a second to draw the caret.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

class TCaretBlinkLimit final : public QObject {
 public:
  explicit TCaretBlinkLimit(std::chrono::milliseconds BlinkFor = std::chrono::seconds(10));
  ~TCaretBlinkLimit() override;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void Touched();

  const int FFlashTime;  // the platform's, restored on every touch
  QTimer FQuiet;         // ends the blinking
};
