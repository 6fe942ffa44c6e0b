// Work handed to the window thread from other threads (TApplication::Post),
// on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "toolkit/application.h"
#include "wait_for.h"

namespace {

// This test runs on the window thread, whose id is kept in WindowThread. Two poster threads each
// post 2000 functions. Every function must run on that thread, and each poster's functions must
// run in the order they were posted. How the two posters interleave is not checked.
TEST(ApplicationPost, FunctionsFromOtherThreadsRunOnTheWindowThreadInTheOrderPosted) {
  constexpr int PerThread = 2000;
  const std::thread::id WindowThread = std::this_thread::get_id();
  std::vector<std::pair<int, int>> Ran;  // poster, index; touched on the window thread only
  bool OffThread = false;
  const TWindowPoster Post = Application->Poster();
  std::vector<std::thread> Posters;
  for (int Poster = 0; Poster < 2; ++Poster) {
    Posters.emplace_back([&, Poster] {
      for (int Index = 0; Index < PerThread; ++Index) {
        Post([&, Poster, Index] {
          OffThread = OffThread || std::this_thread::get_id() != WindowThread;
          Ran.emplace_back(Poster, Index);
        });
      }
    });
  }
  // Joining the posters first means every Post call has returned before the wait begins. On a
  // timeout, the failure message gives how many functions did run.
  for (std::thread& Each : Posters) Each.join();
  ASSERT_TRUE(WaitFor([&] { return Ran.size() == 2 * PerThread; })) << Ran.size();
  EXPECT_FALSE(OffThread);
  // Next[p] is the index expected next from poster p. After poster 0's indexes 0 and 1 have run,
  // Next[0] is 2, so a later (0, 1) or (0, 3) fails.
  int Next[2] = {0, 0};
  for (const auto& [Poster, Index] : Ran) {
    ASSERT_EQ(Index, Next[Poster]) << "poster " << Poster;
    ++Next[Poster];
  }
}

// An error box is a loop of its own: what is posted while it is open runs
// there, and in order.
TEST(ApplicationPost, FunctionsRunWhileAModalErrorBoxIsOpen) {
  std::vector<int> RanUnderBox;
  bool Closed = false;
  std::thread Other;
  // The first posted function starts Other from the window thread. The throwing function at the
  // end was already queued by then, so Other's three recorders and the closer line up behind it.
  // They run only inside the error box's loop.
  Application->Post([&] {
    Other = std::thread([&] {
      for (int Index = 0; Index < 3; ++Index) {
        Application->Post([&, Index] {
          if (QApplication::activeModalWidget() != nullptr) RanUnderBox.push_back(Index);
        });
      }
      Application->Post([&] {
        // The closer clicks OK only if a message box is the active modal widget. Otherwise Closed
        // stays false and the wait below times out.
        if (auto* Box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          Box->button(QMessageBox::Ok)->click();
          Closed = true;
        }
      });
    });
  });
  Application->Post([] { throw std::runtime_error("the box stays open until closed"); });
  ASSERT_TRUE(WaitFor([&] { return Closed; }));
  Other.join();
  EXPECT_EQ(RanUnderBox, (std::vector<int>{0, 1, 2}));
}

// An OnException handler takes the error of a posted function in place of the default box. The
// function posted after the throwing one must still run.
TEST(ApplicationPost, AnErrorOfAFunctionGoesToTheApplicationAndTheNextOnesRun) {
  std::vector<std::string> Errors;
  Application->OnException = [&](const std::exception& Error) { Errors.push_back(Error.what()); };
  bool After = false;
  std::thread Other([&] {
    Application->Post([] { throw std::runtime_error("posted work failed"); });
    Application->Post([&] { After = true; });
  });
  Other.join();
  EXPECT_TRUE(WaitFor([&] { return After; }));
  // The handler captures the local Errors by reference. It is cleared here so that no later test
  // calls it once Errors is gone.
  Application->OnException = nullptr;
  EXPECT_EQ(Errors, std::vector<std::string>{"posted work failed"});
}

}  // namespace
