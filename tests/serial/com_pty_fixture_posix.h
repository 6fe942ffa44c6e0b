// A TCom whose port is the slave side of a fresh pseudo-terminal; the test
// plays the device under test on the master side.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "every_byte.h"
#include "pseudo_terminal_posix.h"
#include "serial/com.h"
#include "wait_for.h"

using TLines = std::vector<std::string>;

class ComOnPty : public testing::Test {
 protected:
  static constexpr int Port = 7;

  ComOnPty() {
    Mapping.Add(Port, Pty.SlavePath());
    Com.FOnLine = [this](std::string Text) { Lines.push_back(std::move(Text)); };
    Com.FOnLost = [this](const std::string& Reason) { LostReasons.push_back(Reason); };
  }

  void FarEndSends(const std::string& Bytes) {
    SentBytes += Bytes.size();
    Pty.Send(Bytes);
  }

  // Every byte the far end sent is in FReceived or has left it in a line.
  bool AllTakenIn() const {
    size_t Taken = Com.Received().size();
    for (const std::string& Line : Lines) Taken += Line.size() + 2;
    return Taken == SentBytes;
  }

  TPseudoTerminal Pty;
  TPortMapping Mapping;
  TCom Com;
  TLines Lines;
  TLines LostReasons;
  size_t SentBytes = 0;
};
