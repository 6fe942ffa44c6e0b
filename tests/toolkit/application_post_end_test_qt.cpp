// What becomes of posted work when the application object ends: in a
// program of its own, which makes and ends its one application object.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "toolkit/application.h"

namespace {

TEST(ApplicationPostEnd, WorkNotRunIsFreedAndLaterPostsAreDropped) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int Argc = 1;
  char Name[] = "gnss_toolkit_post_end_tests";
  char* Argv[] = {Name, nullptr};
  const auto Held = std::make_shared<int>(0);  // counts the functions that hold it
  bool Ran = false;
  TWindowPoster Post;
  {
    TApplication App(Argc, Argv);
    Post = App.Poster();
    Post([Held, &Ran] { Ran = true; });
    EXPECT_EQ(Held.use_count(), 2);
  }
  EXPECT_FALSE(Ran);
  EXPECT_EQ(Held.use_count(), 1);

  std::thread Late([&] { Post([Held, &Ran] { Ran = true; }); });
  Late.join();
  EXPECT_FALSE(Ran);
  EXPECT_EQ(Held.use_count(), 1);
}

}  // namespace
