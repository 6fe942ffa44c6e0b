// What the controls do the same on every platform; each backend shows it.
#include "toolkit/controls.h"

#include "toolkit/form.h"

const TAnchors& TControl::Anchors() const {
  return FAnchors;
}

void TControl::SetTabOrder(int Value) {
  // Each change makes the owning form apply the order of all its controls again.
  FTabOrder = Value;
  FOwner.ApplyTabOrder();
}

void TControl::SetTabStop(bool Value) {
  // The backend shows the new stop before the form applies the tab order again.
  FTabStop = Value;
  ShowTabStop();
  FOwner.ApplyTabOrder();
}

const std::string& TLabel::Caption() const {
  return FCaption;
}

void TLabel::SetCaption(const std::string& Value) {
  // Each label setter stores its field, then ShowCaption redraws from the caption, alignment and
  // layout together.
  FCaption = Value;
  ShowCaption();
}

TAlignment TLabel::Alignment() const {
  return FAlignment;
}

void TLabel::SetAlignment(TAlignment Value) {
  FAlignment = Value;
  ShowCaption();
}

TTextLayout TLabel::Layout() const {
  return FLayout;
}

void TLabel::SetLayout(TTextLayout Value) {
  FLayout = Value;
  ShowCaption();
}

const std::string& TButton::Caption() const {
  return FCaption;
}

void TButton::SetCaption(const std::string& Value) {
  FCaption = Value;
  ShowCaption();
}

void TButton::Click() {
  // With no handler bound, nothing happens; an exception from the handler goes on to the caller.
  if (FOnClick) FOnClick(this);
}
