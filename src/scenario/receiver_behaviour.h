// What a receiver sends and answers, apart from how it is carried: the one
// object a receiver asks for its stream messages, its replies and its log
// entries. The scenario player (scenario_player.h) is the default, with the
// empty scenario the recorded receiver; any other behaviour takes its place
// behind the same interface. Here rather than beside the receiver so that the
// player, which knows nothing of ports, timers or windows, can implement it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scenario/fault_timeline.h"
#include "scenario/player_orders.h"

// A fault of a scenario that started or ended: logged, and recorded in a
// transcript as a record of its own.
struct TFaultNote {
  std::string Kind;  // "silence", "no-fix", "bad-checksum", "no-replies"
  bool Started = true;
};

// One entry for the activity log: Stamped entries are written after the
// stamp of the moment they are logged, plain ones as they are.
struct TLogEntry {
  // Two constructors rather than a defaulted optional: moving an empty
  // std::optional<TFaultNote> in makes GCC 12 at -O2 warn of an uninitialized
  // read (a false alarm).
  TLogEntry(bool Stamped, std::string Text) : Stamped(Stamped), Text(std::move(Text)) {}
  TLogEntry(bool Stamped, std::string Text, TFaultNote Fault)
      : Stamped(Stamped), Text(std::move(Text)), Fault(std::move(Fault)) {}

  // A plain entry of bytes as they were received: the receiver turns them
  // into the characters the log shows for bytes when it logs them, since only
  // it knows how its log shows them.
  static TLogEntry ReceivedBytes(std::string Bytes) {
    TLogEntry Entry(false, std::move(Bytes));
    Entry.IsReceivedBytes = true;
    return Entry;
  }

  bool Stamped = true;
  std::string Text;
  std::optional<TFaultNote> Fault;  // the entry tells of a fault's start or end
  bool IsReceivedBytes = false;     // Text is received bytes, not yet text to show
};
using TLogEntries = std::vector<TLogEntry>;

struct TStreamMessage {
  std::string Bytes;         // sent whole as one message; nothing is sent when empty
  TLogEntries Entries;       // logged before the write
  bool Finished = false;     // no message follows this one
  TLogEntries EntriesAfter;  // logged after the write ("Replay finished.")
};

struct TAnswer {
  std::optional<std::string> Reply;  // nothing is sent when empty
  std::chrono::milliseconds Delay{0};
  TLogEntries Entries;
};

class TReceiverBehaviour {
 public:
  virtual ~TReceiverBehaviour() = default;
  // A connection starts (the stream starts afresh); what to log about it.
  virtual TLogEntries Connect(std::chrono::system_clock::time_point UtcNow) = 0;
  // The fixed beat of the stream, or nullopt for the receiver's own: the
  // first message 1 ms after the connect, each next one 1000 ms after the
  // write of the last.
  virtual std::optional<std::chrono::milliseconds> GridInterval() const = 0;
  // The Index-th message since the connect (from 0), Elapsed after it.
  virtual TStreamMessage Message(uint64_t Index, std::chrono::milliseconds Elapsed) = 0;
  // The log entries of the fault changes due up to Elapsed since the connect,
  // and when the next one is due (nullopt: none).
  virtual TLogEntries FaultChangesUntil(std::chrono::milliseconds Elapsed) = 0;
  virtual std::optional<std::chrono::milliseconds> NextFaultChange() const = 0;
  // One line received, without its CR LF, Elapsed after the connect.
  virtual TAnswer Answer(std::string_view Line, std::chrono::milliseconds Elapsed) = 0;

  // Orders given while it runs (the control channel), each Elapsed after
  // the connect. A behaviour that knows none of them keeps the defaults.
  // The scenario's name ("" for none).
  virtual std::string ScenarioName() const { return {}; }
  virtual bool FaultInForce(TFaultKind /*Kind*/) const { return false; }
  // Starts a fault now, for For or until ended, or ends one now: the entries
  // of the change ("Fault started: KIND.", with its fault record), none when
  // the kind was in that state already.
  virtual TLogEntries StartFault(TFaultKind /*Kind*/,
                                 std::optional<std::chrono::milliseconds> /*For*/,
                                 std::chrono::milliseconds /*Elapsed*/) {
    return {};
  }
  virtual TLogEntries EndFault(TFaultKind /*Kind*/, std::chrono::milliseconds /*Elapsed*/) {
    return {};
  }
  // Why the position cannot be moved, or "" when Move takes effect from the
  // next message on.
  virtual std::string CannotMove() const { return "it plays no route"; }
  virtual void Move(const TMoveOrder& /*Order*/) {}
  virtual void ChangeReply(const TReplyOrder& /*Order*/) {}
};
