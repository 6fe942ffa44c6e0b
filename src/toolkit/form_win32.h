// The Win32 backend of the form and its controls: what the backend keeps of
// each, shared by form_win32.cpp and controls_win32.cpp.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/controls.h"
#include "toolkit/form.h"

struct TControl::Impl {
  explicit Impl(HWND NativeWindow) : Window(NativeWindow) {}
  HWND Window;  // a child of the form's window; destroyed with the control
  // The place given last and the client size at that moment, from which the
  // anchors compute the place for any later client size.
  RECT Design{};
  SIZE DesignClient{};
};

struct TForm::Impl {
  HWND Window = nullptr;
  HFONT Font = nullptr;
  bool Shown = false;
  HWND LastFocus = nullptr;  // the control to give the focus back to
  void ApplyAnchors(TForm& Form);
  void FocusFirstControl(TForm& Form);
};

// Creates a child window of the form for a control, in the form's font.
HWND CreateControlWindow(TForm& Owner, const wchar_t* ClassName, DWORD Style, DWORD ExStyle);
// The control whose window this is, or none.
TControl* ControlOfWindow(HWND Window);

// Bytes to the characters shown for them and back (controls_text.h).
std::wstring ToDisplayWide(std::string_view Bytes);
std::string FromDisplayWide(std::wstring_view Text);
// Text between UTF-8 and the system's UTF-16.
std::wstring WideFromUtf8(std::string_view Text);
std::string Utf8FromWide(std::wstring_view Text);
