// The form on Win32: a top-level window of its own class whose children are
// the controls. Tab order and the keyboard interface come from the dialog
// manager (IsDialogMessage in the message loop); anchors are applied on every
// WM_SIZE.
#include "toolkit/form_win32.h"

#include <algorithm>

#include "toolkit/anchors.h"
#include "toolkit/application.h"
#include "toolkit/controls_text.h"

namespace {

// The window class name, registered once by RegisterFormClass.
constexpr wchar_t FormClass[] = L"GnssForm";
constexpr wchar_t ProgramIcon[] = L"MAINICON";
// WS_CLIPCHILDREN keeps the form's own painting off its child controls.
constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
// WS_EX_CONTROLPARENT lets the dialog manager take Tab into the form's child controls.
constexpr DWORD FormExStyle = WS_EX_CONTROLPARENT;

// Null before WM_NCCREATE stores the pointer and after the destructor clears it.
TForm* FormOfWindow(HWND Window) {
  return reinterpret_cast<TForm*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
}

// Messages that arrive before WM_NCCREATE find no form and go to DefWindowProc.
LRESULT CALLBACK FormWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  TForm* Form = FormOfWindow(Window);
  switch (Message) {
    // lpCreateParams is the "this" that the TForm constructor passes to CreateWindowExW. The
    // message then goes on to DefWindowProc so that creation goes ahead.
    case WM_NCCREATE: {
      const auto* Create = reinterpret_cast<const CREATESTRUCTW*>(LParam);
      SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Create->lpCreateParams));
      break;
    }
    case WM_SIZE:
      if (Form != nullptr) Form->Native().ApplyAnchors(*Form);
      return 0;
    case WM_ACTIVATE:
      if (Form == nullptr) break;
      // On deactivation the focused child is remembered. On activation it gets the focus back if
      // it still exists; otherwise the first control in tab order gets it. Returning 0 keeps
      // DefWindowProc from putting the focus on the form itself.
      if (LOWORD(WParam) == WA_INACTIVE) {
        HWND Focus = GetFocus();
        if (Focus != nullptr && IsChild(Window, Focus)) Form->Native().LastFocus = Focus;
      } else if (Form->Native().LastFocus != nullptr && IsWindow(Form->Native().LastFocus)) {
        SetFocus(Form->Native().LastFocus);
      } else {
        Form->Native().FocusFirstControl(*Form);
      }
      return 0;
    case WM_COMMAND:
      // Enter with no default button comes as IDOK from the dialog manager:
      // it clicks nothing.
      if (HIWORD(WParam) == BN_CLICKED && LParam != 0) {
        if (auto* Button =
                dynamic_cast<TButton*>(ControlOfWindow(reinterpret_cast<HWND>(LParam)))) {
          try {
            Button->Click();
          } catch (...) {
            HandleCurrentException();
          }
        }
      }
      return 0;
    case WM_CLOSE:
      // Closing the window ends the message loop; the form itself lives on
      // until its owner destroys it.
      ShowWindow(Window, SW_HIDE);
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(Window, Message, WParam, LParam);
}

void RegisterFormClass() {
  static bool Registered = false;
  if (Registered) return;
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof(Class);
  Class.lpfnWndProc = FormWindowProc;
  Class.hInstance = GetModuleHandleW(nullptr);
  Class.hIcon = LoadIconW(Class.hInstance, ProgramIcon);
  Class.hIconSm = static_cast<HICON>(LoadImageW(Class.hInstance, ProgramIcon, IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), 0));
  Class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // A system colour is given as a brush by adding 1 to its index.
  Class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  Class.lpszClassName = FormClass;
  RegisterClassExW(&Class);
  Registered = true;
}

SIZE ClientSizeOf(HWND Window) {
  RECT Client{};
  GetClientRect(Window, &Client);
  return {Client.right, Client.bottom};
}

RECT WindowRectOf(HWND Window) {
  RECT Rect{};
  GetWindowRect(Window, &Rect);
  return Rect;
}

}  // namespace

// Each display character becomes one UTF-16 unit.
std::wstring ToDisplayWide(std::string_view Bytes) {
  const std::u32string Characters = DisplayText(Bytes);
  return std::wstring(Characters.begin(), Characters.end());  // all within the BMP
}

// Widens each UTF-16 unit to char32_t, then maps it back to its byte.
std::string FromDisplayWide(std::wstring_view Text) {
  return BytesFromDisplay(std::u32string(Text.begin(), Text.end()));
}

// Converts in two passes: the first call with no buffer returns the size needed, and the second
// fills a string of that size. Empty input returns before either call, because a zero length makes
// the call fail.
std::wstring WideFromUtf8(std::string_view Text) {
  if (Text.empty()) return {};
  const int Size = static_cast<int>(Text.size());
  std::wstring Wide(
      static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, Text.data(), Size, nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Text.data(), Size, Wide.data(), static_cast<int>(Wide.size()));
  return Wide;
}

// The same two-pass conversion in the other direction.
std::string Utf8FromWide(std::wstring_view Text) {
  if (Text.empty()) return {};
  const int Size = static_cast<int>(Text.size());
  std::string Narrow(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, Text.data(), Size, nullptr,
                                                             0, nullptr, nullptr)),
                     '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text.data(), Size, Narrow.data(), static_cast<int>(Narrow.size()),
                      nullptr, nullptr);
  return Narrow;
}

// The window starts with zero size at 0,0 until SetBounds places it. WS_CLIPSIBLINGS keeps
// overlapping controls from painting over each other. The font is set without a redraw.
HWND CreateControlWindow(TForm& Owner, const wchar_t* ClassName, DWORD Style, DWORD ExStyle) {
  HWND Window =
      CreateWindowExW(ExStyle, ClassName, L"", WS_CHILD | WS_CLIPSIBLINGS | Style, 0, 0, 0, 0,
                      Owner.Native().Window, nullptr, GetModuleHandleW(nullptr), nullptr);
  SendMessageW(Window, WM_SETFONT, reinterpret_cast<WPARAM>(Owner.Native().Font), FALSE);
  return Window;
}

// Null for a window whose control pointer was never set or has been cleared.
TControl* ControlOfWindow(HWND Window) {
  return reinterpret_cast<TControl*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
}

// Runs on every WM_SIZE and moves each control to the place its anchors give for the new client
// size.
void TForm::Impl::ApplyAnchors(TForm& Form) {
  const SIZE Size = ClientSizeOf(Window);
  const TClientSize Client{Size.cx, Size.cy};
  for (TControl* Control : Form.Controls()) {
    TControl::Impl& Native = Control->Native();
    const RECT& Design = Native.Design;
    const TBounds Place = AnchoredBounds(
        {Design.left, Design.top, Design.right - Design.left, Design.bottom - Design.top},
        {Native.DesignClient.cx, Native.DesignClient.cy}, Client, Control->Anchors());
    MoveWindow(Native.Window, Place.Left, Place.Top, Place.Width, Place.Height, TRUE);
  }
}

// The dialog manager takes the tab order from the order of the child windows:
// those with a tab stop first, the others after them.
void TForm::ApplyTabOrder() {
  // Tab stops come first in tab order, then the other controls in creation order. For example, A
  // (stop, order 1), a label and B (stop, order 0) become B, A, label. Each window is placed after
  // the previous one, the first at the top.
  std::vector<TControl*> Order = TabOrdered();
  for (TControl* Control : FControls) {
    if (!Control->TabStop()) Order.push_back(Control);
  }
  HWND After = HWND_TOP;
  for (TControl* Control : Order) {
    HWND Child = Control->Native().Window;
    SetWindowPos(Child, After, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    After = Child;
  }
}

// An edit box that gets the focus this way has its whole text selected.
void TForm::Impl::FocusFirstControl(TForm& Form) {
  const std::vector<TControl*> Order = Form.TabOrdered();
  if (Order.empty()) return;
  TControl* First = Order.front();
  First->SetFocus();
  if (auto* Edit = dynamic_cast<TEdit*>(First)) Edit->SelectAll();
}

TForm::TForm() : FImpl(std::make_unique<Impl>()) {
  RegisterFormClass();
  // A height of -11 asks for 11-pixel characters rather than 11-pixel cells. This gives the
  // 13-pixel line that the controls' sizes assume.
  FImpl->Font =
      CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"MS Sans Serif");
  // The outer size starts at 385x332. Passing this as the creation parameter lets WM_NCCREATE
  // store the form pointer before any later message needs it.
  FImpl->Window = CreateWindowExW(FormExStyle, FormClass, L"", FormStyle, 0, 0, 385, 332, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), this);
  SendMessageW(FImpl->Window, WM_SETFONT, reinterpret_cast<WPARAM>(FImpl->Font), FALSE);
}

// The components go first, while the window and the font they use still exist. The pointer is
// cleared so messages sent during DestroyWindow find no form. The font is deleted only after the
// windows that use it are gone.
TForm::~TForm() {
  while (!FComponents.empty()) FComponents.pop_back();
  SetWindowLongPtrW(FImpl->Window, GWLP_USERDATA, 0);
  DestroyWindow(FImpl->Window);
  DeleteObject(FImpl->Font);
}

void TForm::ShowCaption() {
  SetWindowTextW(FImpl->Window, ToDisplayWide(FCaption).c_str());
}

int TForm::Width() const {
  const RECT Rect = WindowRectOf(FImpl->Window);
  return Rect.right - Rect.left;
}
int TForm::Height() const {
  const RECT Rect = WindowRectOf(FImpl->Window);
  return Rect.bottom - Rect.top;
}
int TForm::ClientWidth() const {
  return ClientSizeOf(FImpl->Window).cx;
}
int TForm::ClientHeight() const {
  return ClientSizeOf(FImpl->Window).cy;
}
int TForm::Left() const {
  return WindowRectOf(FImpl->Window).left;
}
int TForm::Top() const {
  return WindowRectOf(FImpl->Window).top;
}

void TForm::SetClientSize(int Width, int Height) {
  RECT Outer{0, 0, Width, Height};
  // Turns the wanted client size into an outer size by adding the frame and title bar of the
  // form's own styles.
  AdjustWindowRectEx(&Outer, FormStyle, FALSE, FormExStyle);
  SetWindowPos(FImpl->Window, nullptr, 0, 0, Outer.right - Outer.left, Outer.bottom - Outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::Show() {
  HWND Window = FImpl->Window;
  // The window is centred in the work area on the first Show only. For example, a work area of 0,0
  // to 1920,1040 and a 385x332 window give the position (767, 354).
  if (!FImpl->Shown) {
    FImpl->Shown = true;
    RECT Area{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &Area, 0);
    SetWindowPos(Window, nullptr, Area.left + (Area.right - Area.left - Width()) / 2,
                 Area.top + (Area.bottom - Area.top - Height()) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(Window, SW_SHOW);
  SetForegroundWindow(Window);
  // The focus moves to the first control only when it is not already inside this window, so a
  // later Show keeps the current focus.
  if (GetFocus() == nullptr || !IsChild(Window, GetFocus())) FImpl->FocusFirstControl(*this);
}

void TForm::Close() {
  SendMessageW(FImpl->Window, WM_CLOSE, 0, 0);
}

bool TForm::Visible() const {
  return IsWindowVisible(FImpl->Window) != FALSE;
}

TControl* TForm::ActiveControl() const {
  HWND Focus = GetFocus();
  // When the focus is outside the window, the child that last had it is used instead.
  if (Focus == nullptr || !IsChild(FImpl->Window, Focus)) Focus = FImpl->LastFocus;
  for (TControl* Control : FControls) {
    if (Control->Native().Window == Focus) return Control;
  }
  return nullptr;
}

// The message loop runs while the main form is open; closing it ends the loop.
// The dialog manager gives the form Tab and Shift+Tab between its controls.
void TApplication::Run(TForm& MainForm) {
  MainForm.Show();
  MSG Message;
  // GetMessageW returns 0 on WM_QUIT, which WM_CLOSE posts, and -1 on error; the loop ends on
  // both.
  while (GetMessageW(&Message, nullptr, 0, 0) > 0) {
    // IsDialogMessageW handles Tab, Shift+Tab and Enter for the form; a message it takes is not
    // dispatched again.
    if (IsDialogMessageW(MainForm.Native().Window, &Message)) continue;
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
  }
}
