// A fresh main window for each test, with its receiver on a loop of its own
// thread as in the program, shown on Qt's offscreen platform, with a
// temporary configuration directory in which tests map pseudo-terminals as
// COM ports, and the user's locale unset so that stamps have a known form.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "console/window/main_form.h"
#include "console/window/window_session.h"
#include "pseudo_terminal_posix.h"
#include "toolkit/application.h"
#include "toolkit/form_qt.h"
#include "wait_for.h"

// "[2026-12-15 17:05:09] " when no locale is set.
inline constexpr const char* StampPattern = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )";

struct TErrorBoxSeen {
  int Count = 0;
  QString Title;
  QString Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Maps a new far end as COM<PortNumber>.
  TFarEnd& MapPort(int PortNumber);

  std::vector<std::string> Entries() const;
  // Clicks the button as the operator would, so that an error goes to the
  // application's error box; an error box that opens is read and closed.
  // Then waits for the receiver's answer, which comes after its entries.
  TErrorBoxSeen ClickConnectButton();
  // Connects to a far end mapped as COM11 and waits for the first pair.
  TFarEnd& ConnectToPort11();

  // Runs Query on the loop's thread with the receiver's session, and waits
  // for its answer (as only a test does: the window never waits).
  template <class T>
  T OnLoop(std::function<T(TReceiverSession& Receiver)> Query) {
    auto Answer = std::make_shared<std::promise<T>>();
    std::future<T> Future = Answer->get_future();
    Session->Inspect(
        [Answer, Query](TReceiverSession& Receiver) { Answer->set_value(Query(Receiver)); });
    if (Future.wait_for(WaitDeadline) != std::future_status::ready) {
      ADD_FAILURE() << "the loop did not answer";
      return T{};
    }
    return Future.get();
  }
  bool PortOpen() {
    return OnLoop<bool>([](TReceiverSession& Receiver) { return Receiver.Endpoint().IsOpen(); });
  }
  // The stream runs from a connect to the disconnect, a lost port included.
  bool Streaming() {
    return OnLoop<bool>([](TReceiverSession& Receiver) { return Receiver.Receiver().Connected(); });
  }

  QWidget* NativeOf(TControl* Control) const { return Control->Native().Widget; }

  std::unique_ptr<TPortMapping> Mapping;
  std::unique_ptr<TWindowSession> Session;
  std::filesystem::path ConfigHome;  // the mapping's directory, for the tests' own files
  std::vector<std::unique_ptr<TFarEnd>> FarEnds;
};
