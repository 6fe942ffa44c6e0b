// The Win32 controls as the program's code sees them: texts go in and come
// back unchanged, and the log stays quick and still however long it grows.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "every_byte.h"
#include "toolkit/controls.h"
#include "toolkit/controls_text.h"
#include "toolkit/form.h"

namespace {

using namespace std::chrono_literals;

TEST(ControlsTest, TextsKeepEveryByte) {
  TForm Form;
  auto* Edit = Form.CreateComponent<TEdit>(Form);
  auto* List = Form.CreateComponent<TListBox>(Form);
  auto* Label = Form.CreateComponent<TLabel>(Form);
  Edit->SetText(EveryByte());
  EXPECT_EQ(Edit->Text(), EveryByte());
  Edit->SelectAll();
  EXPECT_EQ(Edit->SelText(), EveryByte());
  // Log entries are text: received bytes as their characters, and the
  // system's words in any language.
  const std::string Stamp = "[2026\u5E7412\u670815\u65E5] ";
  EXPECT_EQ(List->Items().Add(BytesAsText(EveryByte())), 0);
  EXPECT_EQ(List->Items().Add(""), 1);
  EXPECT_EQ(List->Items().Add(Stamp), 2);
  EXPECT_EQ(List->Items()[0], BytesAsText(EveryByte()));
  EXPECT_EQ(List->Items()[1], "");
  EXPECT_EQ(List->Items()[2], Stamp);
  EXPECT_THROW(List->Items()[3], std::exception);
  Label->SetCaption("GGA\r\nRMC");
  EXPECT_EQ(Label->Caption(), "GGA\r\nRMC");
}

TEST(ControlsTest, LongLogStaysQuickAndDoesNotScrollByItself) {
  TForm Form;
  Form.SetClientSize(377, 305);
  auto* List = Form.CreateComponent<TListBox>(Form);
  List->SetBounds(8, 32, 361, 225);
  List->SetItemHeight(13);
  constexpr int Entries = 200000;
  const auto Started = std::chrono::steady_clock::now();
  for (int Index = 0; Index < Entries; ++Index)
    List->Items().Add("[12/15/2026 5:43:17 AM] Replied to query: " + std::to_string(Index));
  const auto Took = std::chrono::steady_clock::now() - Started;
  std::printf(
      "%d entries appended in %lld ms\n", Entries,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Took).count()));
  EXPECT_EQ(List->Items().Count(), Entries);
  EXPECT_EQ(List->Items()[Entries - 1], "[12/15/2026 5:43:17 AM] Replied to query: 199999");
  EXPECT_EQ(List->TopIndex(), 0);
  EXPECT_EQ(List->ItemHeight(), 13);
  EXPECT_LT(Took, 60s);
}

}  // namespace
