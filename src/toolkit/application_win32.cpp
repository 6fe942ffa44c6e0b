// The application object on Windows. TApplication::Run lives with the form
// (form_win32.cpp), which knows how a form is shown and closed.
#include <windows.h>

#include <string>

#include "toolkit/application.h"
#include "toolkit/controls_text.h"

TApplication* Application = nullptr;

struct TApplication::Impl {};

TApplication::TApplication(int&, char**) : FImpl(std::make_unique<Impl>()) {
  Application = this;
  InstallEventHooks();
}

TApplication::~TApplication() {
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
