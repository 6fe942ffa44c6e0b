// The form: a top-level window that owns its controls and components.
//
// At start the form is a sizeable window with a system menu, minimise and
// maximise buttons, no minimum or maximum size, the colour of button faces,
// the font "MS Sans Serif" 8 pt (13-pixel lines at 96 pixels per inch; the
// closest face where it is missing) and the program's icon. It is centred on
// the screen when first shown. When the window is closed the message loop
// ends (TApplication::Run returns).
//
// Keyboard focus: when the window is activated and no control has the focus,
// the focus goes to the first control in tab order; an edit box that takes it
// so selects its whole text. Tab and Shift+Tab move through the controls that
// have a tab stop, in tab order, wrapping around.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/object.h"

class TControl;

class TForm : public TObject {
 public:
  TForm();
  ~TForm() override;  // destroys the components first, newest first

  const std::string& Caption() const;
  void SetCaption(const std::string& Value);  // " " shows an empty title bar

  // Outer size, frame and title bar included, as the platform reports it
  // (equal to the client size where there is no frame, as on a bare X server
  // or Qt's offscreen platform).
  int Width() const;
  int Height() const;
  int ClientWidth() const;
  int ClientHeight() const;
  // Resizes the client area; the controls follow their anchors.
  void SetClientSize(int Width, int Height);
  int Left() const;
  int Top() const;

  void Show();
  void Close();
  bool Visible() const;

  // The control that has or last had the focus in this window.
  TControl* ActiveControl() const;

  // Runs once when the derived form has created all its controls; the
  // derived form calls DoCreate at the end of its constructor.
  TNotifyEvent OnCreate;

  // Creates a component owned by this form: it lives as long as the form.
  // Controls take the form as their first argument.
  template <class T, class... Args>
  T* CreateComponent(Args&&... Arguments) {
    auto Component = std::make_unique<T>(std::forward<Args>(Arguments)...);
    T* Result = Component.get();
    FComponents.push_back(std::move(Component));
    return Result;
  }

  // The controls of this form, in order of creation (used by the backend for
  // anchors and tab order).
  void InsertControl(TControl* Control);
  void RemoveControl(TControl* Control);
  const std::vector<TControl*>& Controls() const { return FControls; }
  // The controls with a tab stop, in tab order.
  std::vector<TControl*> TabOrdered() const;
  // Gives the platform's window the tab order of the controls (by the backend).
  void ApplyTabOrder();

  // The backend's state of the window.
  struct Impl;
  Impl& Native() const { return *FImpl; }

 protected:
  void DoCreate();

 private:
  void ShowCaption();  // by the backend

  std::unique_ptr<Impl> FImpl;
  std::string FCaption;
  std::vector<TControl*> FControls;
  std::vector<std::unique_ptr<TObject>> FComponents;
};
