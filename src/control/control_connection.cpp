/*
 * Runs one control client on the event loop. Reads arrive in chunks, and Take splits them into
 * lines for the owner. Send writes straight to the socket when nothing waits, and otherwise queues
 * behind FWriting and FQueued for one asynchronous write at a time. Every async handler holds a
 * shared_ptr to the connection, so the object outlives its pending operations. FOwner turning null
 * marks the end, after which every handler returns at once. Reading pauses while output backs up,
 * and a stall timer ends a client that takes none of its pending output for FStallLimit.
 */
#include "control/control_connection.h"

#include <algorithm>
#include <utility>

#include <asio/error.hpp>

#include "control/control_request.h"

TControlConnection::TControlConnection(TEventLoop& Loop, std::unique_ptr<TControlStream> Stream,
                                       uint64_t Id, TControlConnectionOwner& Owner,
                                       std::chrono::milliseconds StallLimit)
    : FLoop(Loop),
      FStream(std::move(Stream)),
      FId(Id),
      FOwner(&Owner),
      FStallLimit(StallLimit),
      FStallTimer(Loop) {}

void TControlConnection::Start() {
  StartRead();
}

void TControlConnection::Close() {
  if (FOwner == nullptr) return;
  FOwner = nullptr;
  FStallTimer.Stop();
  FStream->Close(false);
  // Swapping with an empty string frees the buffers' storage, which clear would keep.
  std::string().swap(FQueued);
  std::string().swap(FLine);
  FHeld.clear();
}

void TControlConnection::End(bool Stalled) {
  // Copied first because Close clears FOwner, and the owner must still be told.
  TControlConnectionOwner* Owner = FOwner;
  if (Owner == nullptr) return;
  // What waits for a client that stopped reading could never go out, nor
  // could the end of the connection behind it: the socket is reset.
  if (Stalled) FStream->Close(true);
  Close();
  Owner->ConnectionEnded(*this, Stalled);
}

void TControlConnection::StartRead() {
  // No read starts once input has ended, while a read is already under way, or while a mebibyte of
  // output waits; WriteDone calls this again once output drains.
  if (FOwner == nullptr || FReading || FInputEnded || PendingBytes() >= HoldInputBytes) return;
  FReading = true;
  FStream->AsyncReadSome(
      FReadBuffer, [Self = shared_from_this()](const std::error_code& Failure, std::size_t Count) {
        Self->ReadDone(Failure, Count);
      });
}

void TControlConnection::ReadDone(const std::error_code& Failure, std::size_t Count) {
  FReading = false;
  if (FOwner == nullptr) return;
  if (Failure == asio::error::eof) {
    // A last line without its line end is a line all the same.
    FInputEnded = true;
    if (!FLine.empty() && !FSkipping) {
      const std::string Line = std::move(FLine);
      FLine.clear();
      FOwner->ConnectionLine(*this, Line);
    }
    // Rechecked because ConnectionLine may have ended the connection; with output still pending,
    // WriteDone ends it after the last byte goes.
    if (FOwner != nullptr && PendingBytes() == 0) End(false);
    return;
  }
  if (Failure) {
    End(false);
    return;
  }
  Take(std::string_view(FReadBuffer.data(), Count));
  StartRead();
}

void TControlConnection::Take(std::string_view Bytes) {
  while (!Bytes.empty() && FOwner != nullptr) {
    const std::size_t End = Bytes.find('\n');
    const std::string_view Part = Bytes.substr(0, End);
    Bytes.remove_prefix(End == std::string_view::npos ? Bytes.size() : End + 1);
    if (!FSkipping) {
      // With a bound of N, a line of N+1 bytes still fits here; if its last byte is a CR it is
      // trimmed to N below, and otherwise it fails the later size check.
      if (FLine.size() + Part.size() > MaxControlLineBytes + 1) {
        // One byte over the bound may be the CR of a CR LF.
        FLine.clear();
        FSkipping = true;
        Send(OverlongLineResponse());
      } else {
        FLine.append(Part);
      }
    }
    if (End == std::string_view::npos) break;
    // The line end of a skipped line only ends the skipping; nothing is handed on.
    if (FSkipping) {
      FSkipping = false;
      continue;
    }
    std::string Line = std::move(FLine);
    FLine.clear();
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.size() > MaxControlLineBytes) {
      Send(OverlongLineResponse());
      continue;
    }
    FOwner->ConnectionLine(*this, Line);
  }
}

void TControlConnection::Send(std::string_view Line) {
  if (FOwner == nullptr) return;
  const bool WasIdle = PendingBytes() == 0;
  std::string_view Rest = Line;
  std::string WithEnd;
  // Only an idle connection writes directly, so a new line never overtakes bytes already queued.
  if (WasIdle) {
    WithEnd.reserve(Line.size() + 1);
    WithEnd.append(Line).push_back('\n');
    std::error_code Failure;
    const std::size_t Written = FStream->WriteSomeNow(WithEnd, Failure);
    if (Failure) {
      End(false);
      return;
    }
    if (Written == WithEnd.size()) return;
    FQueued.append(std::string_view(WithEnd).substr(Written));
    FLastProgress = FLoop.Now();
  } else {
    FQueued.append(Rest).push_back('\n');
  }
  // More than 16 MiB pending ends the connection as stalled, which resets the socket.
  if (PendingBytes() > MaxPendingBytes) {
    End(true);
    return;
  }
  WriteNext();
  if (!FStallTimer.Pending()) {
    FStallTimer.StartAt(FLastProgress + FStallLimit, [this] { CheckProgress(); });
  }
}

void TControlConnection::WriteNext() {
  if (FWriteUnderWay || FOwner == nullptr) return;
  if (FWriting.empty()) FWriting.swap(FQueued);
  if (FWriting.empty()) return;
  FWriteUnderWay = true;
  FStream->AsyncWriteSome(
      FWriting, [Self = shared_from_this()](const std::error_code& Failure, std::size_t Count) {
        Self->WriteDone(Failure, Count);
      });
}

void TControlConnection::WriteDone(const std::error_code& Failure, std::size_t Count) {
  FWriteUnderWay = false;
  if (FOwner == nullptr) return;
  if (Failure) {
    End(false);
    return;
  }
  FWriting.erase(0, Count);
  if (Count > 0) FLastProgress = FLoop.Now();
  if (PendingBytes() == 0) {
    std::string().swap(FWriting);
    FStallTimer.Stop();  // an idle client wakes nobody
    // Input that ended earlier closes the connection only once the last reply has drained.
    if (FInputEnded) {
      End(false);
      return;
    }
  } else {
    WriteNext();
  }
  StartRead();
}

// Fires at the limit counted from the last progress; progress made since
// moves the deadline on.
void TControlConnection::CheckProgress() {
  if (FOwner == nullptr || PendingBytes() == 0) return;
  // Held: its owner lets it go when it ends.
  const std::shared_ptr<TControlConnection> Self = shared_from_this();
  if (FLoop.Now() - FLastProgress >= FStallLimit) {
    End(true);
    return;
  }
  // Progress since the timer was set moves the deadline on: with a 10 s limit and the last write 4
  // s ago, the timer fires again in 6 s.
  FStallTimer.StartAt(FLastProgress + FStallLimit, [this] { CheckProgress(); });
}

void TControlConnection::Watch(std::vector<std::string> Endpoints) {
  FWatching = true;
  FWatched = std::move(Endpoints);
}

bool TControlConnection::Watches(const std::string& Endpoint) const {
  if (!FWatching) return false;
  return FWatched.empty() ||
         std::find(FWatched.begin(), FWatched.end(), Endpoint) != FWatched.end();
}

void TControlConnection::HoldEvents(bool Hold) {
  FHolding = Hold;
  if (Hold) return;
  std::vector<std::string> Held;
  Held.swap(FHeld);
  // Held events go out in order, after the response that was sent while they were held.
  for (const std::string& Line : Held) Send(Line);
}

void TControlConnection::SendEvent(std::string_view Line) {
  if (FHolding) {
    FHeld.emplace_back(Line);
    return;
  }
  Send(Line);
}
