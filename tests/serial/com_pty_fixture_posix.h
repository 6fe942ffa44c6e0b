// Tests of ports on pseudo-terminals, on the test's own event loop: the test
// plays the device under test on the master side, reading and writing it
// between slices of the loop, so the port goes on working meanwhile.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "asio_loop_test.h"
#include "every_byte.h"
#include "pseudo_terminal_posix.h"
#include "serial/com.h"

using TLines = std::vector<std::string>;

// What one port told its owner.
struct TPortEvents final : TComEvents {
  void ComLine(std::string Text) override {
    Lines.push_back(std::move(Text));
    if (OnLine) OnLine(Lines.back());
  }
  void ComLost(const std::string& Reason) override { Lost.push_back(Reason); }
  void ComOutputStalled() override { ++Stalls; }
  void ComOutputResumed(uint32_t Dropped) override { Resumed.push_back(Dropped); }
  void ComOutputIdle() override { ++Idles; }

  TLines Lines;
  TLines Lost;
  int Stalls = 0;
  std::vector<uint32_t> Resumed;
  int Idles = 0;
  std::function<void(const std::string&)> OnLine;
};

class PtyLoopTest : public AsioLoopTest {
 protected:
  // Writes all of Bytes to Fd, running the loop while the line is full.
  bool FarEndSends(int Fd, std::string_view Bytes) {
    size_t Done = 0;
    return RunUntil([&] {
      const ssize_t Count = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
      if (Count > 0) Done += static_cast<size_t>(Count);
      return Done == Bytes.size();
    });
  }
  // Reads from Fd, running the loop, until Count bytes are in (or the
  // deadline passes: fewer).
  std::string FarEndReceives(int Fd, size_t Count) {
    std::string Bytes;
    RunUntil([&] {
      ReadInto(Fd, Bytes, Count - Bytes.size());
      return Bytes.size() >= Count;
    });
    return Bytes;
  }
  // What waits on Fd now, at most Most bytes.
  static void ReadInto(int Fd, std::string& Bytes, size_t Most = SIZE_MAX) {
    char Chunk[4096];
    while (Most > 0) {
      const ssize_t Got = read(Fd, Chunk, std::min(sizeof Chunk, Most));
      if (Got <= 0) return;
      Bytes.append(Chunk, static_cast<size_t>(Got));
      Most -= static_cast<size_t>(Got);
    }
  }
};

// A TCom whose port is the slave side of a fresh pseudo-terminal, mapped as
// COM7.
class ComOnPty : public PtyLoopTest {
 protected:
  static constexpr int Port = 7;

  ComOnPty() {
    Mapping.Add(Port, Pty.SlavePath());
    Com.SetEvents(&Events);
  }

  void FarEndSends(const std::string& Bytes) {
    SentBytes += Bytes.size();
    ASSERT_TRUE(PtyLoopTest::FarEndSends(Pty.Master(), Bytes));
  }
  // Every byte the far end sent is in Received() or has left it in a line.
  bool AllTakenIn() const {
    size_t Taken = Com.Received().size();
    for (const std::string& Line : Events.Lines) Taken += Line.size() + 2;
    return Taken == SentBytes;
  }

  TPseudoTerminal Pty;
  TPortMapping Mapping;
  TPortEvents Events;
  TCom Com{Loop, CreateSerialDevice(Loop)};
  size_t SentBytes = 0;
};
