/*
 * Implements the form with Qt Widgets. TForm owns a TFormWindow, which lays out the controls by
 * their anchors on each resize and gives the focus to the first control in tab order when the
 * window is activated. Byte texts reach Qt strings through the shared display mapping. Show
 * centres the window the first time it is shown, and TApplication::Run runs the Qt event loop
 * until the last window closes.
 */
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>

#include "toolkit/anchors.h"
#include "toolkit/application.h"
#include "toolkit/caret_blink_qt.h"
#include "toolkit/controls.h"
#include "toolkit/controls_text.h"
#include "toolkit/form.h"
#include "toolkit/form_qt.h"

namespace {

// The classic dialog face is a bitmap font; its scalable successors have
// Arial's metrics, which Liberation Sans and Arimo share.
QFont DialogFont() {
  // The static initialiser registers the substitutions only once, however many forms are created.
  static const bool Substituted = [] {
    QFont::insertSubstitutions("MS Sans Serif",
                               {"Microsoft Sans Serif", "Liberation Sans", "Arimo", "DejaVu Sans"});
    return true;
  }();
  (void)Substituted;
  QFont Font("MS Sans Serif");
  Font.setPixelSize(11);  // 8.25 pt at 96 pixels per inch, a 13-pixel line
  Font.setStyleHint(QFont::SansSerif);
  return Font;
}

// The program's icon, when the program carries one in its Qt resources.
const char* const ProgramIconPath = ":/gnss-emulator/icon.png";

}  // namespace

// Each byte becomes one UCS-4 character, which QString converts to UTF-16.
QString ToDisplayString(std::string_view Bytes) {
  std::u32string Characters = DisplayText(Bytes);
  return QString::fromUcs4(Characters.data(), static_cast<qsizetype>(Characters.size()));
}

std::string FromDisplayString(const QString& Text) {
  return BytesFromDisplay(Text.toStdU32String());
}

// Each control's geometry is computed from its stored design place and the client size at that
// time, never from its present geometry, so repeated resizes do not add up errors.
void TFormWindow::ApplyAnchors() {
  const TClientSize Client{width(), height()};
  for (TControl* Control : FForm.Controls()) {
    TControl::Impl& Native = Control->Native();
    const QRect& Design = Native.Design;
    const TBounds Place = AnchoredBounds(
        {Design.left(), Design.top(), Design.width(), Design.height()},
        {Native.DesignClient.width(), Native.DesignClient.height()}, Client, Control->Anchors());
    Native.Widget->setGeometry(Place.Left, Place.Top, Place.Width, Place.Height);
  }
}

// Qt takes a tab order as a chain of pairs: each control is set to come before the next one. With
// fewer than two tab stops there is nothing to chain.
void TForm::ApplyTabOrder() {
  const std::vector<TControl*> Order = TabOrdered();
  for (size_t Index = 1; Index < Order.size(); ++Index) {
    QWidget::setTabOrder(Order[Index - 1]->Native().Widget, Order[Index]->Native().Widget);
  }
}

// Leaves the focus alone if any widget in the window already has it.
void TFormWindow::FocusFirstControl() {
  if (focusWidget() != nullptr) return;
  const std::vector<TControl*> Order = FForm.TabOrdered();
  if (!Order.empty()) Order.front()->SetFocus();
}

// The base class handles the activation first, so the window is active before the focus is set.
bool TFormWindow::event(QEvent* Event) {
  const bool Result = QWidget::event(Event);
  if (Event->type() == QEvent::WindowActivate) FocusFirstControl();
  return Result;
}

void TFormWindow::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  ApplyAnchors();
}

// The window background takes the palette's button colour, and autofill makes Qt paint it. The
// icon is set only when the resource loads.
TForm::TForm() : FImpl(std::make_unique<Impl>()) {
  FImpl->Window = new TFormWindow(*this);
  QWidget* Window = FImpl->Window;
  Window->setFont(DialogFont());
  QPalette Palette = Window->palette();
  Palette.setColor(QPalette::Window, Palette.color(QPalette::Button));
  Window->setPalette(Palette);
  Window->setAutoFillBackground(true);
  QIcon Icon(ProgramIconPath);
  if (!Icon.isNull()) Window->setWindowIcon(Icon);
}

// The components, and with them the controls, go newest first while the window that holds their
// widgets still exists. The window is deleted after them.
TForm::~TForm() {
  while (!FComponents.empty()) FComponents.pop_back();
  delete FImpl->Window;
}

void TForm::ShowCaption() {
  FImpl->Window->setWindowTitle(ToDisplayString(FCaption));
}

int TForm::Width() const {
  return FImpl->Window->frameGeometry().width();
}
int TForm::Height() const {
  return FImpl->Window->frameGeometry().height();
}
int TForm::ClientWidth() const {
  return FImpl->Window->width();
}
int TForm::ClientHeight() const {
  return FImpl->Window->height();
}
int TForm::Left() const {
  return FImpl->Window->frameGeometry().left();
}
int TForm::Top() const {
  return FImpl->Window->frameGeometry().top();
}

void TForm::SetClientSize(int Width, int Height) {
  FImpl->Window->resize(Width, Height);
}

namespace {

// For example, a work area of 1920x1040 at 0,0 and a window of 400x300 give the position (760,
// 370). Without a primary screen the window stays where it is.
void CentreOnScreen(QWidget* Window) {
  QScreen* Screen = QGuiApplication::primaryScreen();
  if (Screen == nullptr) return;
  const QRect Area = Screen->availableGeometry();
  const QSize Outer = Window->frameGeometry().size();
  Window->move(Area.left() + (Area.width() - Outer.width()) / 2,
               Area.top() + (Area.height() - Outer.height()) / 2);
}

}  // namespace

void TForm::Show() {
  QWidget* Window = FImpl->Window;
  const bool First = !FImpl->Shown;
  FImpl->Shown = true;
  // The frame is known only once the window is shown: centred by its client
  // area first, then once more by its outer size.
  if (First) CentreOnScreen(Window);
  Window->show();
  if (First) CentreOnScreen(Window);
  Window->raise();
  Window->activateWindow();
  // Only gives the focus if no widget in the window has it yet.
  FImpl->Window->FocusFirstControl();
}

void TForm::Close() {
  FImpl->Window->close();
}

bool TForm::Visible() const {
  return FImpl->Window->isVisible();
}

// Compares the window's focus widget with each control's widget; it returns null when the focus is
// on something else.
TControl* TForm::ActiveControl() const {
  QWidget* Focus = FImpl->Window->focusWidget();
  for (TControl* Control : FControls) {
    if (Control->Native().Widget == Focus) return Control;
  }
  return nullptr;
}

// The message loop runs while the main form is open; closing it ends the loop.
void TApplication::Run(TForm& MainForm) {
  QApplication::setQuitOnLastWindowClosed(true);
  // This object lives until exec returns, so it covers the whole run of the event loop.
  const TCaretBlinkLimit CaretBlink;
  MainForm.Show();
  QApplication::exec();
}
