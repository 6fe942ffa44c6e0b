// Line framing through TCom over a device that the fuzzer drives: its bytes
// arrive as reads cut at points it chooses, with ticks of the poll timer in
// between, bytes already waiting at the open, line callbacks that let a
// further tick (and a further read) in, and a device that goes away.
//
// Checked once every byte has arrived and every tick has been given: the
// delivered lines, each with the CR LF that ended it, followed by what is left
// undelivered, give back the input; no line holds a CR LF or is longer than
// TCom::MaxLineBytes; and the lines are exactly those of the whole input
// framed in one go by the rule (a line ends at a CR LF; a line that grows past
// the bound is cut into pieces of the bound's size), however it was split, as
// TLineFramer also frames them when given all bytes at once.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "../serial/fake_serial_device.h"
#include "serial/com.h"
#include "serial/line_framer.h"
#include "toolkit/application.h"

namespace {

constexpr size_t Bound = TCom::MaxLineBytes;

// Said before a broken rule is reported: what the input did.
std::function<void()> DescribeRun;

void Require(bool Holds, const char* What) {
  if (Holds) return;
  if (DescribeRun) DescribeRun();
  std::cerr << "broken: " << What << "\n";
  std::abort();
}

struct TFraming {
  std::vector<std::string> Lines;
  std::string Rest;
};

// The rule applied to all bytes at once. Bytes that may still become a line
// of their own stay in Rest: no CR LF, and at most the bound, or one more
// when that last byte is a CR whose LF may follow.
TFraming FramedInOneGo(const std::string& Input) {
  TFraming Result;
  size_t At = 0;
  for (;;) {
    const size_t End = Input.find("\r\n", At);
    if (End != std::string::npos && End - At <= Bound) {
      Result.Lines.push_back(Input.substr(At, End - At));
      At = End + 2;
    } else if (Input.size() - At > Bound &&
               !(Input.size() - At == Bound + 1 && Input.back() == '\r')) {
      Result.Lines.push_back(Input.substr(At, Bound));
      At += Bound;
    } else {
      break;
    }
  }
  Result.Rest = Input.substr(At);
  return Result;
}

// What the fuzzer reports with a broken rule: where the lines fell.
void Describe(const TFraming& Framing, const char* Name) {
  std::cerr << Name << ":";
  for (const std::string& Line : Framing.Lines) std::cerr << " " << Line.size();
  std::cerr << " | rest " << Framing.Rest.size() << "\n";
}

void CheckRebuildsInput(const TFraming& Got, const std::string& Input) {
  std::string Rebuilt;
  for (const std::string& Line : Got.Lines) {
    Require(Line.find("\r\n") == std::string::npos, "a delivered line holds a CR LF");
    Require(Line.size() <= Bound, "a delivered line is longer than the bound");
    Rebuilt += Line;
    // A line is ended by the CR LF after it, unless it is a piece of a longer one.
    if (Input.compare(Rebuilt.size(), 2, "\r\n") == 0) {
      Rebuilt += "\r\n";
    } else {
      Require(Line.size() == Bound, "a line shorter than the bound has no CR LF after it");
    }
  }
  Require(Got.Rest.find("\r\n") == std::string::npos, "a complete line was left undelivered");
  Require(Rebuilt + Got.Rest == Input, "lines, CR LFs and the rest differ from the input");
}

enum class TStep : uint8_t { Arrive, Tick, NestedTicks, Lose, kMaxValue = Lose };
enum class TInCallback : uint8_t { Nothing, Tick, ArriveAndTick, kMaxValue = ArriveAndTick };

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The poll timer belongs to the toolkit, which needs its application; the
  // harness gives the ticks itself, by calling Poll as the timer would.
  static int Argc = 1;
  static char Name[] = "com_framing_fuzzer";
  static char* Argv[] = {Name, nullptr};
  static TApplication App(Argc, Argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider Fuzz(Data, Size);
  auto Line = std::make_shared<TFakeLine>();
  TCom Com(std::make_unique<TFakeSerialDevice>(Line));
  std::string Input;
  TFraming Got;
  bool NestedTicks = false;

  // Decisions come from the end of the data, the bytes of the line from its front.
  auto Arrive = [&] {
    const std::string Bytes =
        Fuzz.ConsumeBytesAsString(Fuzz.ConsumeIntegralInRange<size_t>(1, 255));
    Input += Bytes;
    Line->Arrived = Line->Arrived.value_or("") + Bytes;
  };
  Com.FOnLine = [&](std::string Text) {
    Got.Lines.push_back(std::move(Text));
    if (!NestedTicks) return;
    switch (Fuzz.ConsumeEnum<TInCallback>()) {
      case TInCallback::Nothing:
        return;
      case TInCallback::ArriveAndTick:
        Arrive();
        [[fallthrough]];
      case TInCallback::Tick:
        Com.Poll();
    }
  };

  // Bytes already waiting when the port opens are taken in at once.
  if (Fuzz.ConsumeBool()) {
    const std::string Waiting =
        Fuzz.ConsumeBytesAsString(Fuzz.ConsumeIntegralInRange<size_t>(1, 1024));
    Input += Waiting;
    Line->ImmediateReads.push_back(Waiting);
  }
  Require(Com.Open(1), "the port opens");

  bool Lost = false;
  while (!Lost && Fuzz.remaining_bytes() > 0) {
    switch (Fuzz.ConsumeEnum<TStep>()) {
      case TStep::Arrive:
        Arrive();
        break;
      case TStep::Tick:
        Com.Poll();
        break;
      case TStep::NestedTicks:
        NestedTicks = !NestedTicks;
        break;
      case TStep::Lose:
        Line->ReadResultFails = true;
        Com.Poll();
        Require(!Com.IsOpen(), "a failed read closes the port");
        Lost = true;
        break;
    }
  }
  // Every byte in, and ticks until one tick neither collects a read (which
  // issues the next one) nor delivers a line.
  NestedTicks = false;
  for (bool Progress = true; !Lost && (Progress || Line->Arrived);) {
    const size_t LinesBefore = Got.Lines.size();
    const int ReadsBefore = Line->Reads;
    Com.Poll();
    Progress = Got.Lines.size() != LinesBefore || Line->Reads != ReadsBefore;
  }
  // After a loss, what the failed read held (and anything later) never came.
  if (Line->Arrived) Input.resize(Input.size() - Line->Arrived->size());

  Got.Rest = Com.Received();
  const TFraming Expected = FramedInOneGo(Input);
  DescribeRun = [&] {
    std::cerr << "input of " << Input.size() << " bytes\n";
    Describe(Got, "delivered");
    Describe(Expected, "in one go");
  };
  CheckRebuildsInput(Got, Input);
  Require(Got.Lines == Expected.Lines, "the lines depend on how the bytes were split into reads");
  Require(Got.Rest == Expected.Rest, "what is left depends on how the bytes were split into reads");
  // The framer on its own, given everything at once, agrees with the rule.
  TLineFramer Framer;
  Framer.Append(Input);
  TFraming Alone;
  for (std::string Piece; Framer.CutLine(Piece);) Alone.Lines.push_back(Piece);
  Alone.Rest = Framer.Pending();
  Require(Alone.Lines == Expected.Lines && Alone.Rest == Expected.Rest,
          "the framer given all bytes at once breaks the rule");
  DescribeRun = nullptr;
  return 0;
}
