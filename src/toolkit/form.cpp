// What the form does the same on every platform; each backend shows it.
#include "toolkit/form.h"

#include <algorithm>

#include "toolkit/controls.h"

const std::string& TForm::Caption() const {
  return FCaption;
}

void TForm::SetCaption(const std::string& Value) {
  FCaption = Value;
  ShowCaption();
}

// Every insertion re-applies the whole tab order, so a new control takes its place in it at once.
void TForm::InsertControl(TControl* Control) {
  FControls.push_back(Control);
  ApplyTabOrder();
}

// Erases every occurrence of the control; a control that is not in the list leaves it unchanged.
void TForm::RemoveControl(TControl* Control) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), Control), FControls.end());
}

// The stable sort keeps controls with equal TabOrder in creation order.
std::vector<TControl*> TForm::TabOrdered() const {
  std::vector<TControl*> Order;
  for (TControl* Control : FControls) {
    if (Control->TabStop()) Order.push_back(Control);
  }
  std::stable_sort(Order.begin(), Order.end(),
                   [](TControl* A, TControl* B) { return A->TabOrder() < B->TabOrder(); });
  return Order;
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}
