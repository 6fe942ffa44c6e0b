// End-to-end scenarios of the Windows program under Wine: the driver starts
// gnss-emulator.exe on the same Wine desktop, works its window the way an
// operator would (through the window messages of its controls) and plays the
// device under test on the far end of COM11.
//
// What Wine cannot show: that a port held by another program cannot be
// opened (Wine does not enforce exclusive opening), the pace of 19200 baud
// (a pseudo-terminal takes the bytes at once) and the modem lines.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "emulation/fix_samples.h"
#include "emulation/query_replies.h"
#include "far_end_client.h"
#include "toolkit/application.h"
#include "toolkit/controls_text.h"
#include "wait_for.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Port = 11;
constexpr size_t PairBytes = 154;

std::string Narrow(const std::wstring& Text) {
  return BytesFromDisplay(std::u32string(Text.begin(), Text.end()));
}

std::wstring ClassOf(HWND Window) {
  wchar_t Name[64] = {};
  GetClassNameW(Window, Name, 64);
  return Name;
}

// WM_GETTEXT rather than GetWindowText, which gives an edit box of another
// process as empty.
std::string TextOf(HWND Window) {
  std::wstring Text(static_cast<size_t>(SendMessageW(Window, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
  Text.resize(static_cast<size_t>(
      SendMessageW(Window, WM_GETTEXT, Text.size(), reinterpret_cast<LPARAM>(Text.data()))));
  return Narrow(Text);
}

std::vector<HWND> TopWindowsOf(DWORD ProcessId, const wchar_t* ClassName) {
  struct TSearch {
    DWORD ProcessId;
    const wchar_t* ClassName;
    std::vector<HWND> Found;
  } Search{ProcessId, ClassName, {}};
  EnumWindows(
      [](HWND Window, LPARAM Context) -> BOOL {
        auto* S = reinterpret_cast<TSearch*>(Context);
        DWORD Owner = 0;
        GetWindowThreadProcessId(Window, &Owner);
        if (Owner == S->ProcessId && ClassOf(Window) == S->ClassName && IsWindowVisible(Window))
          S->Found.push_back(Window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&Search));
  return Search.Found;
}

std::vector<HWND> ChildrenOf(HWND Parent) {
  std::vector<HWND> Children;
  for (HWND Child = GetWindow(Parent, GW_CHILD); Child != nullptr;
       Child = GetWindow(Child, GW_HWNDNEXT))
    Children.push_back(Child);
  return Children;
}

std::string Sentence(const std::string& Body) {
  unsigned Sum = 0;
  for (unsigned char Byte : Body) Sum ^= Byte;
  char Checksum[4];
  std::snprintf(Checksum, sizeof(Checksum), "%02X", Sum);
  return "$" + Body + "*" + Checksum + "\r\n";
}

bool IsStamped(const std::string& Entry, const std::string& Message) {
  return Entry.size() > Message.size() + 4 && Entry.front() == '[' &&
         Entry.compare(Entry.size() - Message.size() - 2, std::string::npos, "] " + Message) == 0;
}

// The local time as a count of 100 ns steps.
ULONGLONG LocalNow() {
  SYSTEMTIME Now;
  GetLocalTime(&Now);
  FILETIME Steps;
  SystemTimeToFileTime(&Now, &Steps);
  return (ULONGLONG{Steps.dwHighDateTime} << 32) | Steps.dwLowDateTime;
}

// Whether Entry starts with the stamp of some second from From to To, in the
// user's short date and long time formats.
bool StampedWithin(const std::string& Entry, ULONGLONG From, ULONGLONG To) {
  constexpr ULONGLONG Second = 10000000;
  for (ULONGLONG Steps = From - From % Second; Steps <= To; Steps += Second) {
    const FILETIME File{static_cast<DWORD>(Steps), static_cast<DWORD>(Steps >> 32)};
    SYSTEMTIME Time;
    FileTimeToSystemTime(&File, &Time);
    wchar_t Date[128] = {}, TimeText[128] = {};
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &Time, nullptr, Date, 128);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &Time, nullptr, TimeText, 128);
    const std::string Stamp = "[" + Narrow(Date) + " " + Narrow(TimeText) + "] ";
    if (Entry.rfind(Stamp, 0) == 0) return true;
  }
  return false;
}

// gnss-emulator.exe, seen from outside.
class TProgram {
 public:
  TProgram() {
    const char* Path = std::getenv("GNSS_PROGRAM");
    if (Path == nullptr) throw std::runtime_error("GNSS_PROGRAM is not set");
    STARTUPINFOA Startup{};
    Startup.cb = sizeof(Startup);
    std::string CommandLine = std::string("\"") + Path + "\"";
    if (!CreateProcessA(nullptr, CommandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &Startup, &FProcess))
      throw std::runtime_error("cannot start " + std::string(Path));
    CloseHandle(FProcess.hThread);
    if (!WaitFor([&] { return !TopWindowsOf(FProcess.dwProcessId, L"GnssForm").empty(); }))
      throw std::runtime_error("the program shows no window");
    Main = TopWindowsOf(FProcess.dwProcessId, L"GnssForm").front();
    for (HWND Child : ChildrenOf(Main)) {
      const std::wstring Class = ClassOf(Child);
      RECT Place{};
      GetWindowRect(Child, &Place);
      if (_wcsicmp(Class.c_str(), L"Edit") == 0) Edit = Child;
      if (_wcsicmp(Class.c_str(), L"Button") == 0) Button = Child;
      if (_wcsicmp(Class.c_str(), L"ListBox") == 0) List = Child;
      if (Class == L"GnssLabel") (Label == nullptr ? Label : Latest) = Child;
    }
    RECT LabelPlace = PlaceOf(Label), LatestPlace = PlaceOf(Latest);
    if (LabelPlace.top > LatestPlace.top) std::swap(Label, Latest);
  }

  ~TProgram() {
    if (WaitForSingleObject(FProcess.hProcess, 0) == WAIT_TIMEOUT) {
      PostMessageW(Main, WM_CLOSE, 0, 0);
      if (WaitForSingleObject(FProcess.hProcess, 20000) != WAIT_OBJECT_0)
        TerminateProcess(FProcess.hProcess, 1);
    }
    CloseHandle(FProcess.hProcess);
  }

  void SetPortText(const std::string& Text) {
    const std::wstring Wide(Text.begin(), Text.end());
    SendMessageW(Edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide.c_str()));
  }
  // Posted, as a click of the operator: the driver is not held by a modal box.
  void Click() { PostMessageW(Button, BM_CLICK, 0, 0); }

  std::vector<std::string> Log() const {
    std::vector<std::string> Entries;
    const auto Count = SendMessageW(List, LB_GETCOUNT, 0, 0);
    for (LRESULT Index = 0; Index < Count; ++Index) {
      std::wstring Entry(static_cast<size_t>(SendMessageW(List, LB_GETTEXTLEN, Index, 0)) + 1,
                         L'\0');
      Entry.resize(static_cast<size_t>(
          SendMessageW(List, LB_GETTEXT, Index, reinterpret_cast<LPARAM>(Entry.data()))));
      Entries.push_back(Narrow(Entry));
    }
    return Entries;
  }
  // Waits until the log holds Count entries and then returns it.
  std::vector<std::string> LogOf(size_t Count) const {
    WaitFor([&] { return Log().size() >= Count; });
    return Log();
  }

  bool WaitForExit() const {
    return WaitForSingleObject(FProcess.hProcess, 20000) == WAIT_OBJECT_0;
  }
  DWORD ExitCode() const {
    DWORD Code = 0;
    GetExitCodeProcess(FProcess.hProcess, &Code);
    return Code;
  }
  DWORD ProcessId() const { return FProcess.dwProcessId; }

  // The control that has the focus in the program's window thread.
  HWND Focus() const {
    GUITHREADINFO Info{};
    Info.cbSize = sizeof(Info);
    GetGUIThreadInfo(GetWindowThreadProcessId(Main, nullptr), &Info);
    return Info.hwndFocus;
  }
  // Keys posted as the keyboard would deliver them, through the program's
  // message loop.
  void Key(HWND Target, WPARAM VirtualKey) { PostMessageW(Target, WM_KEYDOWN, VirtualKey, 1); }
  void Char(HWND Target, wchar_t Character) { PostMessageW(Target, WM_CHAR, Character, 1); }

  static RECT PlaceOf(HWND Control) {
    RECT Place{};
    GetWindowRect(Control, &Place);
    MapWindowPoints(HWND_DESKTOP, GetParent(Control), reinterpret_cast<POINT*>(&Place), 2);
    return Place;
  }

  HWND Main = nullptr, Edit = nullptr, Button = nullptr, List = nullptr;
  HWND Label = nullptr, Latest = nullptr;

 private:
  PROCESS_INFORMATION FProcess{};
};

// What the program wrote on the line, cut into the sentences it may send: a
// whole position pair or a whole reply, never anything else.
class TWire {
 public:
  explicit TWire(TFarEnd& Far) : FFar(Far) {}

  // Takes in what has come within WaitMs; false when it holds bytes that are
  // neither a pair nor a reply.
  bool Take(int WaitMs, size_t Count = 1 << 20) {
    FPending += FFar.Receive(Port, Count, WaitMs);
    for (;;) {
      bool Cut = false;
      for (const std::string& Pair : FixSamples) {
        if (FPending.rfind(Pair, 0) == 0) {
          Pairs.push_back(Pair);
          FPending.erase(0, Pair.size());
          Cut = true;
        }
      }
      for (const TQueryReply& Row : QueryReplies) {
        if (FPending.rfind(Row.Reply, 0) == 0) {
          Replies.push_back(Row.Reply);
          FPending.erase(0, Row.Reply.size());
          Cut = true;
        }
      }
      if (!Cut) break;
    }
    // What is left may only be the start of a sentence still on its way.
    for (const std::string& Pair : FixSamples)
      if (Pair.rfind(FPending, 0) == 0) return true;
    return FPending.empty();
  }
  const std::string& Pending() const { return FPending; }

  std::vector<std::string> Pairs, Replies;

 private:
  TFarEnd& FFar;
  std::string FPending;
};

class ScenarioTest : public testing::Test {
 protected:
  TFarEnd Far;
};

TEST_F(ScenarioTest, StartsDisconnectedAndReportsBadNumbersAndMissingPorts) {
  TProgram Program;
  EXPECT_EQ(TextOf(Program.Main), " ");
  EXPECT_EQ(TextOf(Program.Edit), "11");
  EXPECT_EQ(TextOf(Program.Button), "Connect");
  EXPECT_TRUE(Program.Log().empty());
  EXPECT_EQ(TextOf(Program.Latest), "");

  // A text that is no number: the default error box, and nothing else.
  for (const std::string Text : {"COM11", "1.5"}) {
    Program.SetPortText(Text);
    Program.Click();
    std::vector<HWND> Boxes;
    ASSERT_TRUE(WaitFor([&] {
      Boxes = TopWindowsOf(Program.ProcessId(), L"#32770");
      return !Boxes.empty();
    }));
    EXPECT_EQ(TextOf(Boxes.front()), "gnss-emulator");
    std::vector<std::string> Texts;
    bool IconShown = false;
    for (HWND Child : ChildrenOf(Boxes.front())) {
      if (_wcsicmp(ClassOf(Child).c_str(), L"Static") != 0 || !IsWindowVisible(Child)) continue;
      if (GetWindowLongPtrW(Child, GWL_STYLE) & SS_ICON)
        IconShown = true;
      else
        Texts.push_back(TextOf(Child));
    }
    EXPECT_EQ(Texts, std::vector<std::string>{"'" + Text + "' is not a valid integer value."});
    EXPECT_TRUE(IconShown);
    HWND Ok = GetDlgItem(Boxes.front(), IDOK);
    ASSERT_NE(Ok, nullptr);
    PostMessageW(Ok, BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return TopWindowsOf(Program.ProcessId(), L"#32770").empty(); }));
    EXPECT_TRUE(Program.Log().empty());
    EXPECT_EQ(TextOf(Program.Button), "Connect");
    EXPECT_EQ(TextOf(Program.Edit), Text);
  }

  // No line mapped as COM11 (or any of these): three plain entries each, the
  // last one with the system's reason.
  struct {
    std::string Text, Named;
  } const Missing[] = {{"11", "11"}, {"$B", "11"}, {"267", "267"}, {"$FFFFFFFF", "-1"}};
  size_t Expected = 0;
  for (const auto& Case : Missing) {
    Program.SetPortText(Case.Text);
    Program.Click();
    Expected += 3;
    const std::vector<std::string> Log = Program.LogOf(Expected);
    ASSERT_EQ(Log.size(), Expected) << Case.Text;
    EXPECT_EQ(Log[Expected - 3], "Failed to connect to COM" + Case.Named + ".");
    EXPECT_EQ(Log[Expected - 2], "Please check the settings and try again.");
    EXPECT_TRUE(Log[Expected - 1].starts_with("Reason: ")) << Log[Expected - 1];
    EXPECT_GT(Log[Expected - 1].size(), std::string("Reason: .").size()) << Log[Expected - 1];
    EXPECT_EQ(TextOf(Program.Button), "Connect");
  }
}

TEST_F(ScenarioTest, ConnectedProgramStreamsPairsAnswersQueriesAndSurvivesItsLine) {
  Far.OpenLine(Port);
  TProgram Program;
  TWire Wire(Far);

  // Connect: the first pair at once, the next one a second later.
  const ULONGLONG ClickedAt = LocalNow();
  const auto Clicked = Clock::now();
  Program.Click();
  ASSERT_TRUE(Wire.Take(20000, PairBytes));
  const auto FirstPair = Clock::now();
  ASSERT_TRUE(Wire.Take(20000, PairBytes));
  const auto SecondPair = Clock::now();
  ASSERT_EQ(Wire.Pairs.size(), 2u) << Hex(Wire.Pending());
  // Seen from here, so compared rather than measured: the wait for the first
  // pair is far shorter than the second's second.
  EXPECT_LT(FirstPair - Clicked, SecondPair - FirstPair);
  std::vector<std::string> Log = Program.LogOf(1);
  ASSERT_EQ(Log.size(), 1u);
  EXPECT_TRUE(IsStamped(Log[0], "Connected, testing...")) << Log[0];
  EXPECT_TRUE(StampedWithin(Log[0], ClickedAt, LocalNow())) << Log[0];
  EXPECT_EQ(TextOf(Program.Button), "Disconnect");
  EXPECT_TRUE(WaitFor([&] {
    const std::string Shown = TextOf(Program.Latest);
    return !Shown.empty() && Shown == Wire.Pairs.back();
  }));

  // The seven queries, and a line that is none of them, in one burst.
  std::string Burst;
  for (const TQueryReply& Row : QueryReplies) Burst += Sentence(Row.Query.substr(1));
  Burst += "$GPXXX,1*00\r\n";
  Far.Send(Port, Burst);
  Log = Program.LogOf(1 + 2 * (QueryReplies.size() + 1));
  ASSERT_EQ(Log.size(), 1 + 2 * (QueryReplies.size() + 1));
  for (size_t Row = 0; Row < QueryReplies.size(); ++Row) {
    EXPECT_TRUE(IsStamped(Log[1 + 2 * Row], "Replied to query:")) << Log[1 + 2 * Row];
    EXPECT_EQ(Log[2 + 2 * Row], QueryReplies[Row].Query);
  }
  EXPECT_TRUE(IsStamped(Log[15], "Not replying to unknown query:")) << Log[15];
  EXPECT_EQ(Log[16], "$GPXXX,1");

  // Everything on the wire is a whole pair or a whole reply.
  ASSERT_TRUE(Wire.Take(1500)) << Hex(Wire.Pending());
  std::vector<std::string> ExpectedReplies;
  for (const TQueryReply& Row : QueryReplies) ExpectedReplies.push_back(Row.Reply);
  EXPECT_EQ(Wire.Replies, ExpectedReplies);
  EXPECT_GE(Wire.Pairs.size(), 3u);

  RECT Window{};
  GetWindowRect(Program.Main, &Window);
  Far.Screenshot(Window);

  // Disconnect: one entry, and the stream stops.
  Program.Click();
  Log = Program.LogOf(18);
  ASSERT_EQ(Log.size(), 18u);
  EXPECT_TRUE(IsStamped(Log[17], "Disconnected.")) << Log[17];
  EXPECT_EQ(TextOf(Program.Button), "Connect");
  ASSERT_TRUE(Wire.Take(300));
  EXPECT_EQ(Wire.Pending(), "");
  EXPECT_EQ(Far.Receive(Port, 1, 1500), "");

  // Connect again to the same port.
  Program.Click();
  Log = Program.LogOf(19);
  ASSERT_EQ(Log.size(), 19u);
  EXPECT_TRUE(IsStamped(Log[18], "Connected, testing...")) << Log[18];
  ASSERT_TRUE(Wire.Take(20000, PairBytes));

  // The far end goes away: one entry says so; the button waits for the operator.
  Far.HangUp(Port);
  Log = Program.LogOf(20);
  ASSERT_EQ(Log.size(), 20u);
  EXPECT_NE(Log[19].find("] Connection lost: "), std::string::npos) << Log[19];
  EXPECT_EQ(TextOf(Program.Button), "Disconnect");
  Program.Click();
  Log = Program.LogOf(21);
  ASSERT_EQ(Log.size(), 21u);
  EXPECT_TRUE(IsStamped(Log[20], "Disconnected.")) << Log[20];
  EXPECT_EQ(TextOf(Program.Button), "Connect");
}

TEST_F(ScenarioTest, WindowKeepsItsLayoutFocusAndKeys) {
  TProgram Program;
  RECT Client{}, Outer{}, Work{};
  GetClientRect(Program.Main, &Client);
  GetWindowRect(Program.Main, &Outer);
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &Work, 0);
  EXPECT_EQ(Client.right, 377);
  EXPECT_EQ(Client.bottom, 305);
  const LONG Width = Outer.right - Outer.left, Height = Outer.bottom - Outer.top;
  EXPECT_EQ(Outer.left, Work.left + (Work.right - Work.left - Width) / 2);
  EXPECT_EQ(Outer.top, Work.top + (Work.bottom - Work.top - Height) / 2);

  struct TPlace {
    HWND Control;
    RECT Expected, Grown;  // at start; with the window 100 pixels wider and taller
  };
  const TPlace Places[] = {
      {Program.Label, {0, 8, 57, 29}, {0, 8, 57, 29}},
      {Program.Edit, {56, 8, 89, 29}, {56, 8, 89, 29}},
      {Program.Button, {96, 8, 265, 29}, {96, 8, 265, 29}},
      {Program.List, {8, 32, 369, 257}, {8, 32, 469, 357}},
      {Program.Latest, {8, 264, 369, 297}, {8, 364, 469, 397}},
  };
  auto Same = [](const RECT& A, const RECT& B) {
    return A.left == B.left && A.top == B.top && A.right == B.right && A.bottom == B.bottom;
  };
  for (const TPlace& Place : Places)
    EXPECT_TRUE(Same(TProgram::PlaceOf(Place.Control), Place.Expected))
        << ClassOf(Place.Control).size();
  SetWindowPos(Program.Main, nullptr, 0, 0, Width + 100, Height + 100, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(WaitFor([&] { return Same(TProgram::PlaceOf(Program.List), Places[3].Grown); }));
  for (const TPlace& Place : Places)
    EXPECT_TRUE(Same(TProgram::PlaceOf(Place.Control), Place.Grown));

  // The port number box has the focus with its text selected; Tab goes
  // round the box, the button and the log.
  EXPECT_EQ(Program.Focus(), Program.Edit);
  EXPECT_EQ(SendMessageW(Program.Edit, EM_GETSEL, 0, 0), MAKELRESULT(0, 2));
  for (HWND Next : {Program.Button, Program.List, Program.Edit}) {
    Program.Key(Program.Focus(), VK_TAB);
    EXPECT_TRUE(WaitFor([&] { return Program.Focus() == Next; }));
  }
  EXPECT_EQ(SendMessageW(Program.Edit, EM_GETSEL, 0, 0), MAKELRESULT(0, 2));

  // Typing replaces the selected text. Enter clicks nothing: a click at
  // Enter would read "5" and log its failure naming COM5 first (the loop
  // answers requests in order), so the first entries name COM57, of the click
  // after the last key, only when Enter did nothing.
  Program.Char(Program.Edit, L'5');
  ASSERT_TRUE(WaitFor([&] { return TextOf(Program.Edit) == "5"; }));
  Program.Key(Program.Edit, VK_RETURN);
  Program.Char(Program.Edit, L'7');
  ASSERT_TRUE(WaitFor([&] { return TextOf(Program.Edit) == "57"; }));
  Program.Click();
  const std::vector<std::string> Log = Program.LogOf(3);
  ASSERT_EQ(Log.size(), 3u);
  EXPECT_EQ(Log[0], "Failed to connect to COM57.");
  EXPECT_EQ(Log[1], "Please check the settings and try again.");
  EXPECT_TRUE(Log[2].starts_with("Reason: ")) << Log[2];
}

TEST_F(ScenarioTest, ClosingTheWindowWhileConnectedEndsTheProgram) {
  Far.OpenLine(Port);
  TProgram Program;
  Program.Click();
  ASSERT_EQ(Program.LogOf(1).size(), 1u);
  PostMessageW(Program.Main, WM_CLOSE, 0, 0);
  ASSERT_TRUE(Program.WaitForExit());
  EXPECT_EQ(Program.ExitCode(), 0u);
  Far.HangUp(Port);
}

}  // namespace

// Started by explorer on a Wine desktop of its own, the driver has no console:
// it writes its report and its exit code to the files the test script names.
int main(int argc, char** argv) {
  if (const char* Log = std::getenv("GNSS_TEST_LOG")) {
    std::freopen(Log, "w", stdout);
    std::freopen(Log, "a", stderr);
  }
  testing::InitGoogleTest(&argc, argv);
  TApplication App(argc, argv);
  const int Result = RUN_ALL_TESTS();
  std::fflush(stdout);
  if (const char* ExitFile = std::getenv("GNSS_TEST_EXIT")) {
    if (FILE* File = std::fopen(ExitFile, "w")) {
      std::fprintf(File, "%d\n", Result);
      std::fclose(File);
    }
  }
  return Result;
}
