// The application object on Windows. TApplication::Run lives with the form
// (form_win32.cpp), which knows how a form is shown and closed.
#include <windows.h>

#include <string>

#include "toolkit/application.h"
#include "toolkit/controls_text.h"
#include "toolkit/post_queue.h"

TApplication* Application = nullptr;

namespace {

constexpr UINT WakeMessage = WM_APP + 1;
constexpr wchar_t PostClassName[] = L"GnssEmulatorPostTarget";

LRESULT CALLBACK PostWindowProc(HWND Window, UINT Message, WPARAM WParam, LPARAM LParam) {
  if (Message != WakeMessage) return DefWindowProcW(Window, Message, WParam, LParam);
  auto* Posts =
      reinterpret_cast<TApplication::TPostQueue*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
  if (Posts != nullptr) Posts->RunNext();
  return 0;
}

// A message-only window rather than thread messages: a modal loop (a message
// box's) dispatches messages for windows, and would lose thread messages.
HWND CreatePostWindow(TApplication::TPostQueue* Posts) {
  WNDCLASSEXW Class{};
  Class.cbSize = sizeof Class;
  Class.lpfnWndProc = PostWindowProc;
  Class.hInstance = GetModuleHandleW(nullptr);
  Class.lpszClassName = PostClassName;
  RegisterClassExW(&Class);
  const HWND Window = CreateWindowExW(0, PostClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
  if (Window != nullptr)
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Posts));
  return Window;
}

}  // namespace

struct TApplication::Impl {
  HWND PostWindow = nullptr;
};

TApplication::TApplication(int&, char**)
    : FPosts(std::make_shared<TPostQueue>()), FImpl(std::make_unique<Impl>()) {
  const HWND Target = FImpl->PostWindow = CreatePostWindow(FPosts.get());
  FPosts->Wake = [Target] { return PostMessageW(Target, WakeMessage, 0, 0) != FALSE; };
  FPosts->Open = Target != nullptr;
  Application = this;
  InstallEventHooks();
}

TApplication::~TApplication() {
  FPosts->Close();
  // A wake still queued for the window goes nowhere once it is gone.
  SetWindowLongPtrW(FImpl->PostWindow, GWLP_USERDATA, 0);
  DestroyWindow(FImpl->PostWindow);
  if (Application == this) {
    Application = nullptr;
    RemoveEventHooks();
  }
}

void TApplication::ProcessMessages() {
  MSG Message;
  while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
    if (Message.message == WM_QUIT) {
      // Leave the quit to the loop of Run, which is the one it ends.
      PostQuitMessage(static_cast<int>(Message.wParam));
      break;
    }
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
  }
}

void TApplication::ShowErrorBox(const std::string& Message) {
  const std::u32string Text = DisplayText(Message);
  const std::u32string Title = DisplayText(this->Title());
  const std::wstring WideText(Text.begin(), Text.end());
  const std::wstring WideTitle(Title.begin(), Title.end());
  MessageBoxW(GetActiveWindow(), WideText.c_str(), WideTitle.c_str(), MB_ICONSTOP | MB_OK);
}

// The name of the program file without its folder and extension.
std::string TApplication::Title() const {
  char Path[MAX_PATH] = {};
  const DWORD Length = GetModuleFileNameA(nullptr, Path, MAX_PATH);
  std::string Name(Path, Length);
  const size_t Slash = Name.find_last_of("\\/");
  if (Slash != std::string::npos) Name.erase(0, Slash + 1);
  const size_t Dot = Name.rfind('.');
  if (Dot != std::string::npos && Dot > 0) Name.erase(Dot);
  return Name;
}
