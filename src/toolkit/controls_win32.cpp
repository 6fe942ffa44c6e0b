// The controls on Win32: the system's EDIT, BUTTON and LISTBOX windows, and a
// label window of our own that draws its caption line by line, never wrapped.
#include <windows.h>

#include <algorithm>
#include <stdexcept>

#include "toolkit/application.h"
#include "toolkit/controls.h"
#include "toolkit/controls_text.h"
#include "toolkit/form.h"
#include "toolkit/form_win32.h"

namespace {

constexpr wchar_t LabelClass[] = L"GnssLabel";

// The label class has no storage of its own for a font, so the font handle from WM_SETFONT is kept
// as a window property and handed back on WM_GETFONT. WM_SETFONT redraws only when its LParam asks
// for it.
LRESULT CALLBACK LabelWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  switch (Message) {
    case WM_SETFONT:
      SetPropW(Window, L"GnssFont", reinterpret_cast<HANDLE>(WParam));
      if (LOWORD(LParam)) InvalidateRect(Window, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(GetPropW(Window, L"GnssFont"));
    // HTTRANSPARENT sends mouse input to the window underneath, so a label never takes clicks or
    // focus.
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    // The class is registered without a background brush, so the background is painted here in the
    // button-face colour that the form also uses; returning 1 reports it as erased.
    case WM_ERASEBKGND: {
      RECT Client{};
      GetClientRect(Window, &Client);
      FillRect(reinterpret_cast<HDC>(WParam), &Client, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    // Before the TControl constructor has stored its pointer, or after the destructor has cleared
    // it, ControlOfWindow gives null. BeginPaint and EndPaint still run in that case, so the
    // invalid area is validated and not painted again and again.
    case WM_PAINT: {
      PAINTSTRUCT Paint;
      HDC Dc = BeginPaint(Window, &Paint);
      auto* Label = dynamic_cast<TLabel*>(ControlOfWindow(Window));
      if (Label != nullptr) {
        RECT Client{};
        GetClientRect(Window, &Client);
        HGDIOBJ OldFont = SelectObject(Dc, GetPropW(Window, L"GnssFont"));
        SetBkMode(Dc, TRANSPARENT);
        SetTextColor(Dc, GetSysColor(COLOR_WINDOWTEXT));
        TEXTMETRICW Metrics{};
        GetTextMetricsW(Dc, &Metrics);
        const int LineHeight = Metrics.tmHeight;
        const std::vector<std::string> Lines = LabelLines(Label->Caption());
        const int BlockHeight = LineHeight * static_cast<int>(Lines.size());
        int Y = 0;
        // The whole block is centred, not each line. With a client height of 40, a line height of
        // 13 and two lines, the block is 26 high and Y = (40 - 26) / 2 = 7.
        if (Label->Layout() == TTextLayout::tlCenter) Y = (Client.bottom - BlockHeight) / 2;
        for (const std::string& Line : Lines) {
          const std::wstring Text = ToDisplayWide(Line);
          SIZE Extent{};
          GetTextExtentPoint32W(Dc, Text.c_str(), static_cast<int>(Text.size()), &Extent);
          int X = 0;
          // Each line is centred on its own measured width, so lines of different lengths each sit
          // in the middle.
          if (Label->Alignment() == TAlignment::taCenter) X = (Client.right - Extent.cx) / 2;
          TextOutW(Dc, X, Y, Text.c_str(), static_cast<int>(Text.size()));
          Y += LineHeight;
        }
        // The previous font goes back into the device context before EndPaint.
        SelectObject(Dc, OldFont);
      }
      EndPaint(Window, &Paint);
      return 0;
    }
    case WM_NCDESTROY:
      // The property is removed before the window goes away; the message still passes on to
      // DefWindowProc.
      RemovePropW(Window, L"GnssFont");
      break;
    default:
      break;
  }
  return DefWindowProcW(Window, Message, WParam, LParam);
}

// Registers the class on the first call only. A failed RegisterClassW is not checked, so every
// later call also returns the name.
const wchar_t* RegisteredLabelClass() {
  static bool Registered = false;
  if (!Registered) {
    WNDCLASSW Class{};
    Class.lpfnWndProc = LabelWindowProc;
    Class.hInstance = GetModuleHandleW(nullptr);
    Class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    Class.lpszClassName = LabelClass;
    RegisterClassW(&Class);
    Registered = true;
  }
  return LabelClass;
}

std::unique_ptr<TControl::Impl> NewControl(TForm& Owner, const wchar_t* ClassName, DWORD Style,
                                           DWORD ExStyle = 0) {
  return std::make_unique<TControl::Impl>(CreateControlWindow(Owner, ClassName, Style, ExStyle));
}

SIZE ClientSizeOf(const TForm& Form) {
  return {Form.ClientWidth(), Form.ClientHeight()};
}

// GetWindowRect gives screen coordinates. Mapping both corners (2 points) into the parent gives
// the place in the form's client coordinates, which is where MoveWindow and SetBounds work.
RECT PlaceOf(HWND Window) {
  RECT Rect{};
  GetWindowRect(Window, &Rect);
  MapWindowPoints(HWND_DESKTOP, GetParent(Window), reinterpret_cast<POINT*>(&Rect), 2);
  return Rect;
}

void SetStyleBit(HWND Window, DWORD Bit, bool On) {
  const LONG_PTR Style = GetWindowLongPtrW(Window, GWL_STYLE);
  SetWindowLongPtrW(Window, GWL_STYLE, On ? (Style | Bit) : (Style & ~static_cast<LONG_PTR>(Bit)));
}

// The buffer has room for the terminator, then is cut back to the number of characters
// GetWindowTextW actually copied.
std::wstring WindowText(HWND Window) {
  std::wstring Text(static_cast<size_t>(GetWindowTextLengthW(Window)) + 1, L'\0');
  Text.resize(
      static_cast<size_t>(GetWindowTextW(Window, Text.data(), static_cast<int>(Text.size()))));
  return Text;
}

}  // namespace

// --- TControl

TControl::TControl(TForm& Owner, std::unique_ptr<Impl> Native)
    : FOwner(Owner), FImpl(std::move(Native)) {
  // GWLP_USERDATA is how ControlOfWindow finds the control from its window. The tab order is the
  // count of controls before this one, so controls get 0, 1, 2 in creation order.
  SetWindowLongPtrW(FImpl->Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  FTabOrder = static_cast<int>(Owner.Controls().size());
  // The design place is taken from the window as created, which is an empty rectangle at 0,0 until
  // SetBounds sets a real one.
  FImpl->Design = PlaceOf(FImpl->Window);
  FImpl->DesignClient = ClientSizeOf(Owner);
  ShowWindow(FImpl->Window, SW_SHOWNA);
  // This comes last: InsertControl re-applies the tab order, which needs the window and the
  // tab-stop state already in place.
  Owner.InsertControl(this);
}

// The control leaves the form's list first, so ApplyAnchors and the tab order no longer reach it.
// Its pointer is cleared before DestroyWindow, so messages sent during destruction find no
// control.
TControl::~TControl() {
  FOwner.RemoveControl(this);
  SetWindowLongPtrW(FImpl->Window, GWLP_USERDATA, 0);
  DestroyWindow(FImpl->Window);
}

int TControl::Left() const {
  return PlaceOf(FImpl->Window).left;
}
int TControl::Top() const {
  return PlaceOf(FImpl->Window).top;
}
int TControl::Width() const {
  const RECT Place = PlaceOf(FImpl->Window);
  return Place.right - Place.left;
}
int TControl::Height() const {
  const RECT Place = PlaceOf(FImpl->Window);
  return Place.bottom - Place.top;
}

// The design place and the client size at this moment become the reference from which anchors
// place the control on any later resize.
void TControl::SetBounds(int Left, int Top, int Width, int Height) {
  FImpl->Design = {Left, Top, Left + Width, Top + Height};
  FImpl->DesignClient = ClientSizeOf(FOwner);
  MoveWindow(FImpl->Window, Left, Top, Width, Height, TRUE);
}

// New anchors take the control's present place and client size as their reference, so the control
// does not jump when anchors change.
void TControl::SetAnchors(const TAnchors& Value) {
  FAnchors = Value;
  FImpl->Design = PlaceOf(FImpl->Window);
  FImpl->DesignClient = ClientSizeOf(FOwner);
}

// The dialog manager moves Tab focus only between children that have WS_TABSTOP, so this style bit
// is what makes TabStop take effect.
void TControl::ShowTabStop() {
  SetStyleBit(FImpl->Window, WS_TABSTOP, FTabStop);
}

void TControl::SetFocus() {
  ::SetFocus(FImpl->Window);
}

// --- TLabel

TLabel::TLabel(TForm& Owner) : TControl(Owner, NewControl(Owner, RegisteredLabelClass(), 0)) {}

void TLabel::ShowCaption() {
  // The window text is what other programs (and screen readers) see of it.
  SetWindowTextW(Native().Window, ToDisplayWide(FCaption).c_str());
  // The label draws FCaption itself in WM_PAINT, so only invalidating the window makes a new
  // caption appear.
  InvalidateRect(Native().Window, nullptr, TRUE);
}

// --- TEdit

TEdit::TEdit(TForm& Owner)
    : TControl(Owner, NewControl(Owner, L"EDIT", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE)) {
  SetTabStop(true);
}

// Each displayed character becomes one byte again; a character that no byte shows becomes "?".
std::string TEdit::Text() const {
  return FromDisplayWide(WindowText(Native().Window));
}

void TEdit::SetText(const std::string& Value) {
  SetWindowTextW(Native().Window, ToDisplayWide(Value).c_str());
}

void TEdit::SelectAll() {
  SendMessageW(Native().Window, EM_SETSEL, 0, -1);
}

// EM_GETSEL gives character offsets, which are clamped to the text actually read. With a text of
// length 4, a start of 5 becomes 4. An end before the start is raised to the start, which gives an
// empty selection.
std::string TEdit::SelText() const {
  DWORD Start = 0, End = 0;
  SendMessageW(Native().Window, EM_GETSEL, reinterpret_cast<WPARAM>(&Start),
               reinterpret_cast<LPARAM>(&End));
  const std::wstring Text = WindowText(Native().Window);
  Start = std::min<DWORD>(Start, Text.size());
  End = std::min<DWORD>(std::max(Start, End), Text.size());
  return FromDisplayWide(std::wstring_view(Text).substr(Start, End - Start));
}

// --- TButton

TButton::TButton(TForm& Owner) : TControl(Owner, NewControl(Owner, L"BUTTON", BS_PUSHBUTTON)) {
  SetTabStop(true);
}

void TButton::ShowCaption() {
  SetWindowTextW(Native().Window, ToDisplayWide(FCaption).c_str());
}

// --- TStrings, TListBox

// The entries live in the list box only, as the UTF-16 of their text.
int TStrings::Add(const std::string& Text) {
  HWND List = FOwner.Native().Window;
  // This is the count before the new entry. The power-of-two test below is true at 1024, 2048,
  // 4096 and so on, and reserves that many more entries each time.
  const auto Count = static_cast<WPARAM>(SendMessageW(List, LB_GETCOUNT, 0, 0));
  // Room for as many entries again, so that a long log does not copy its
  // whole index at every few appends.
  if (Count >= 1024 && (Count & (Count - 1)) == 0) SendMessageW(List, LB_INITSTORAGE, Count, 0);
  // The style has no LBS_SORT, so the entry goes at the end. LB_ADDSTRING returns LB_ERR or
  // LB_ERRSPACE, both negative, on failure.
  const LRESULT Index =
      SendMessageW(List, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromUtf8(Text).c_str()));
  if (Index < 0) throw std::runtime_error("Out of system resources");
  return static_cast<int>(Index);
}

int TStrings::Count() const {
  return static_cast<int>(SendMessageW(FOwner.Native().Window, LB_GETCOUNT, 0, 0));
}

std::string TStrings::operator[](int Index) const {
  HWND List = FOwner.Native().Window;
  // A negative index never reaches the list box, and an index past the end makes LB_GETTEXTLEN
  // return LB_ERR; both end in the same exception.
  const LRESULT Length = Index < 0 ? LB_ERR : SendMessageW(List, LB_GETTEXTLEN, Index, 0);
  if (Length == LB_ERR)
    throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
  // One extra character of room for the terminator that LB_GETTEXT writes; the string is then cut
  // back to the length it returns.
  std::wstring Text(static_cast<size_t>(Length) + 1, L'\0');
  Text.resize(static_cast<size_t>(
      SendMessageW(List, LB_GETTEXT, Index, reinterpret_cast<LPARAM>(Text.data()))));
  return Utf8FromWide(Text);
}

// LBS_NOINTEGRALHEIGHT keeps the height that anchors compute, instead of rounding it down to whole
// items. FItems is built after the base class, so the list window already exists when it is used.
TListBox::TListBox(TForm& Owner)
    : TControl(Owner, NewControl(Owner, L"LISTBOX", WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
                                 WS_EX_CLIENTEDGE)),
      FItems(*this) {
  SetTabStop(true);
  // 13 pixels matches the line height of the form's 8 pt dialog font.
  SetItemHeight(13);
}

int TListBox::ItemHeight() const {
  return static_cast<int>(SendMessageW(Native().Window, LB_GETITEMHEIGHT, 0, 0));
}

// Values below 1 are raised to 1; the height goes in the low word of LParam.
void TListBox::SetItemHeight(int Value) {
  SendMessageW(Native().Window, LB_SETITEMHEIGHT, 0, MAKELPARAM(std::max(1, Value), 0));
}

int TListBox::TopIndex() const {
  return static_cast<int>(SendMessageW(Native().Window, LB_GETTOPINDEX, 0, 0));
}
