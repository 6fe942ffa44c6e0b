// Line framing through TCom over a device that the fuzzer drives on the
// loop: its bytes arrive in chunks it chooses, between single handlers of the
// loop it chooses to run, some from inside the line handler, and the device
// may go away.
//
// Checked at every handler: no pass hands on more than MaxLinesPerPass lines,
// and the backlog stays within its bound and one read. Checked at the end:
// the bytes taken in are the bytes that arrived, in order, none twice (all of
// them unless the device went away); the delivered lines, each with the CR
// LF that ended it, followed by what is left undelivered, give them back; no
// line holds a CR LF or is longer than TCom::MaxLineBytes; the lines are
// exactly those of all bytes framed in one go by the rule (a line ends at a
// CR LF; a line that grows past the bound is cut into pieces of the bound's
// size), however they were split, as TLineFramer also frames them; and a loss
// is told once, after every line.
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
#include "loop/event_loop.h"
#include "serial/com.h"
#include "serial/line_framer.h"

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

// The owner and the record: the lines, the loss, and every byte taken in.
struct TWatch final : TComEvents, TComObserver {
  void ComLine(std::string Text) override {
    Require(!Lost, "a line came after the loss was told");
    Got.Lines.push_back(std::move(Text));
    if (OnLine) OnLine();
  }
  void ComLost(const std::string&) override {
    Require(!Lost, "the loss was told twice");
    Lost = true;
  }
  void Received(std::string_view Bytes) override { TakenIn.append(Bytes); }

  TFraming Got;
  std::string TakenIn;
  bool Lost = false;
  std::function<void()> OnLine;
};

enum class TStep : uint8_t { Arrive, RunOne, ArriveInLines, Lose, kMaxValue = Lose };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider Fuzz(Data, Size);
  TEventLoop Loop;
  auto Line = std::make_shared<TFakeLine>(Loop);
  TCom Com(Loop, std::make_unique<TFakeSerialDevice>(Line));
  TWatch Watch;
  Com.SetEvents(&Watch);
  Com.AddObserver(&Watch);
  std::string Arrived;
  bool LoseAsked = false;

  // Decisions come from the end of the data, the bytes of the line from its front.
  auto Arrive = [&] {
    const std::string Bytes =
        Fuzz.ConsumeBytesAsString(Fuzz.ConsumeIntegralInRange<size_t>(1, 4096));
    Arrived += Bytes;
    Line->Arrive(Bytes);
  };
  // One handler of the loop, as one pass among other receivers' work.
  auto RunOne = [&] {
    const size_t Before = Watch.Got.Lines.size();
    Loop.Context().restart();
    const size_t Ran = Loop.Context().poll_one();
    Require(Watch.Got.Lines.size() - Before <= TCom::MaxLinesPerPass,
            "a pass handed on more than MaxLinesPerPass lines");
    Require(Com.Received().size() <= TCom::MaxBacklogBytes + 4096,
            "the backlog grew beyond its bound and one read");
    return Ran > 0;
  };

  Require(Com.Open(1), "the port opens");
  while (Fuzz.remaining_bytes() > 0) {
    switch (Fuzz.ConsumeEnum<TStep>()) {
      case TStep::Arrive:
        Arrive();
        break;
      case TStep::RunOne:
        RunOne();
        break;
      case TStep::ArriveInLines:
        Watch.OnLine = Watch.OnLine ? std::function<void()>() : std::function<void()>([&] {
          if (Fuzz.remaining_bytes() > 0 && Fuzz.ConsumeBool()) Arrive();
        });
        break;
      case TStep::Lose:
        // Only a read under way can fail; with the backlog full none is.
        if (Line->ReadPending()) {
          Line->FailRead();
          LoseAsked = true;
        }
        break;
    }
    if (LoseAsked) break;
  }
  Watch.OnLine = nullptr;
  while (RunOne()) {
  }

  DescribeRun = [&] {
    std::cerr << Arrived.size() << " bytes arrived, " << Watch.TakenIn.size() << " taken in\n";
    Describe(Watch.Got, "delivered");
  };
  Require(Arrived.compare(0, Watch.TakenIn.size(), Watch.TakenIn) == 0,
          "the bytes taken in are not those that arrived, in order");
  Require(LoseAsked || Watch.TakenIn == Arrived, "bytes that arrived were not taken in");
  Require(Watch.Lost == LoseAsked, "a loss was not told, or told without one");
  Require(Com.IsOpen() == !LoseAsked, "the port is open after a loss, or closed without one");
  Watch.Got.Rest = Com.Received();
  const std::string& Input = Watch.TakenIn;
  const TFraming Expected = FramedInOneGo(Input);
  DescribeRun = [&] {
    std::cerr << "input of " << Input.size() << " bytes\n";
    Describe(Watch.Got, "delivered");
    Describe(Expected, "in one go");
  };
  CheckRebuildsInput(Watch.Got, Input);
  Require(Watch.Got.Lines == Expected.Lines,
          "the lines depend on how the bytes were split into reads");
  Require(Watch.Got.Rest == Expected.Rest,
          "what is left depends on how the bytes were split into reads");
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
