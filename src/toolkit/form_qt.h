// The Qt Widgets backend of the form and its controls: what the backend keeps
// of each, shared by form_qt.cpp and controls_qt.cpp (and by tests that look
// at the native widgets).
#pragma once

#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

#include "toolkit/controls.h"
#include "toolkit/form.h"

struct TControl::Impl {
  explicit Impl(QWidget* NativeWidget) : Widget(NativeWidget) {}
  QWidget* Widget;  // a child of the form's window; deleted with the control
  // The place given last and the client size at that moment, from which the
  // anchors compute the place for any later client size.
  QRect Design;
  QSize DesignClient;
};

class TFormWindow;

struct TForm::Impl {
  TFormWindow* Window = nullptr;  // owned by TForm, deleted after the components
  bool Shown = false;
};

// The form's top-level widget.
class TFormWindow : public QWidget {
 public:
  explicit TFormWindow(TForm& Form) : FForm(Form) {}
  void ApplyAnchors();
  void FocusFirstControl();

 protected:
  bool event(QEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;

 private:
  TForm& FForm;
};

// Bytes to the characters shown for them and back (controls_text.h).
QString ToDisplayString(std::string_view Bytes);
std::string FromDisplayString(const QString& Text);
