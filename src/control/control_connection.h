// One client of the control channel: its lines (at most MaxControlLineBytes
// each; a longer one is answered with an error and skipped to its end), its
// own write queue, and its no-progress limit. Internal to TControlServer,
// which owns every connection and hears of each through
// TControlConnectionOwner. On the loop's thread; nothing waits.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "control/control_listener.h"
#include "loop/event_loop.h"
#include "loop/loop_timer.h"

class TControlConnection;

class TControlConnectionOwner {
 public:
  virtual ~TControlConnectionOwner() = default;
  // One line, without its line end (an over-long one is answered here).
  virtual void ConnectionLine(TControlConnection& Connection, std::string_view Line) = 0;
  // The connection has ended and its socket is closed: the client went
  // away, a read or write failed, or (Stalled) it took nothing of its
  // pending output for the no-progress limit.
  virtual void ConnectionEnded(TControlConnection& Connection, bool Stalled) = 0;
};

class TControlConnection : public std::enable_shared_from_this<TControlConnection> {
 public:
  static constexpr std::size_t ReadChunkBytes = 4096;
  // No further request is read while this much output waits: a client that
  // sends and never reads holds itself up, not the program.
  static constexpr std::size_t HoldInputBytes = 1024 * 1024;
  // A client this far behind (events of a busy watch) is closed at once.
  static constexpr std::size_t MaxPendingBytes = 16 * 1024 * 1024;

  TControlConnection(TEventLoop& Loop, std::unique_ptr<TControlStream> Stream, uint64_t Id,
                     TControlConnectionOwner& Owner, std::chrono::milliseconds StallLimit);
  TControlConnection(const TControlConnection&) = delete;
  TControlConnection& operator=(const TControlConnection&) = delete;

  // Starts reading. Only on a connection held by a shared_ptr.
  void Start();
  // Queues Line and a line end behind what is queued; what the socket takes
  // at once goes now.
  void Send(std::string_view Line);
  // Closes the socket without telling the owner.
  void Close();

  uint64_t Id() const { return FId; }
  std::size_t PendingBytes() const { return FWriting.size() + FQueued.size(); }

  // Log entries for this connection: none, or those of the endpoints named
  // (empty: all).
  void Watch(std::vector<std::string> Endpoints);
  bool Watches(const std::string& Endpoint) const;
  // While a request of this connection is handled its events are held back,
  // so that the response comes first.
  void HoldEvents(bool Hold);
  void SendEvent(std::string_view Line);

 private:
  void StartRead();
  void ReadDone(const std::error_code& Failure, std::size_t Count);
  void Take(std::string_view Bytes);
  void WriteNext();
  void WriteDone(const std::error_code& Failure, std::size_t Count);
  void CheckProgress();
  void End(bool Stalled);

  TEventLoop& FLoop;
  std::unique_ptr<TControlStream> FStream;
  const uint64_t FId;
  TControlConnectionOwner* FOwner;  // nullptr once ended
  const std::chrono::milliseconds FStallLimit;
  std::array<char, ReadChunkBytes> FReadBuffer{};
  std::string FLine;       // the line being read
  bool FSkipping = false;  // the rest of an over-long line
  bool FReading = false;
  bool FInputEnded = false;
  std::string FWriting;  // under the write under way: left alone until it completes
  std::string FQueued;
  bool FWriteUnderWay = false;
  TLoopTime FLastProgress{};
  TLoopTimer FStallTimer;
  bool FWatching = false;
  std::vector<std::string> FWatched;
  bool FHolding = false;
  std::vector<std::string> FHeld;
};
