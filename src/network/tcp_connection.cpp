#include "network/tcp_connection.h"

#include <utility>

#include <asio/error.hpp>
#include <asio/post.hpp>

TTcpConnection::TTcpConnection(asio::ip::tcp::socket Socket, TClientId Id, std::string Name,
                               TTcpConnectionOwner& Owner, std::chrono::milliseconds StallLimit)
    : FSocket(std::move(Socket)),
      FId(Id),
      FName(std::move(Name)),
      FOwner(&Owner),
      FStallLimit(StallLimit),
      FStallTimer(FSocket.get_executor()),
      FPaceTimer(FSocket.get_executor()) {
  std::error_code Ignored;
  // Send writes what the socket takes at once and never waits for the rest.
  FSocket.non_blocking(true, Ignored);
  // Replies and stream messages are small and must not wait for more bytes.
  FSocket.set_option(asio::ip::tcp::no_delay(true), Ignored);
  FSocket.set_option(asio::socket_base::send_buffer_size(SendBufferBytes), Ignored);
}

void TTcpConnection::Start() {
  StartRead();
}

void TTcpConnection::Close() {
  FOwner = nullptr;
  std::error_code Ignored;
  FSocket.close(Ignored);
  FStallTimer.cancel();
  FPaceTimer.cancel();
  FFramer.Clear();
  std::string().swap(FUnsent);
  std::string().swap(FPaced);
}

void TTcpConnection::End(bool Stalled) {
  TTcpConnectionOwner* Owner = FOwner;
  if (Owner == nullptr) return;
  // The output of a client that stopped reading could never go out, nor
  // could the end of the connection behind it: it is reset, so that neither
  // it nor the system keeps the socket and its buffers.
  if (Stalled) {
    std::error_code Ignored;
    FSocket.set_option(asio::socket_base::linger(true, 0), Ignored);
  }
  Close();
  Owner->ConnectionEnded(*this, Stalled);
}

// While the backlog is over its bound no read is issued: the client's writes
// then wait in its own socket instead of the backlog growing here.
void TTcpConnection::StartRead() {
  if (FOwner == nullptr || FReading || FInputEnded || FFramer.Full()) return;
  FReading = true;
  FSocket.async_read_some(
      asio::buffer(FReadBuffer),
      [Self = shared_from_this()](const std::error_code& Failure, size_t Count) {
        Self->ReadDone(Failure, Count);
      });
}

void TTcpConnection::ReadDone(const std::error_code& Failure, size_t Count) {
  FReading = false;
  if (FOwner == nullptr) return;
  if (Failure == asio::error::eof) {
    // The lines the client completed before it finished are still answered.
    FInputEnded = true;
  } else if (Failure) {
    End(false);
    return;
  } else {
    const std::string_view Bytes(FReadBuffer.data(), Count);
    FOwner->ConnectionReceived(*this, Bytes);
    if (FOwner == nullptr) return;
    FFramer.Append(Bytes);
  }
  if (!FDispatchPosted) Dispatch();
}

// One pass hands on at most MaxLinesPerPass lines; the next pass is posted
// behind whatever else waits on the loop, so that a flood from one client
// cannot hold the others up.
void TTcpConnection::Dispatch() {
  std::string Line;
  size_t Delivered = 0;
  bool LinesLeft = false;
  while (FOwner != nullptr) {
    if (Delivered == TLineFramer::MaxLinesPerPass) {
      LinesLeft = true;
      break;
    }
    if (!FFramer.CutLine(Line)) break;
    ++Delivered;
    FOwner->ConnectionLine(*this, std::move(Line));
  }
  if (FOwner == nullptr) return;
  if (LinesLeft) {
    PostDispatch();
  } else if (FInputEnded) {
    End(false);
    return;
  }
  StartRead();
}

void TTcpConnection::PostDispatch() {
  FDispatchPosted = true;
  asio::post(FSocket.get_executor(), [Self = shared_from_this()] {
    Self->FDispatchPosted = false;
    if (Self->FOwner != nullptr) Self->Dispatch();
  });
}

bool TTcpConnection::Send(const std::string& Text) {
  if (FOwner == nullptr) return false;
  if (!FUnsent.empty() || (FPaceBaud != 0 && FPaced.size() + Text.size() > MaxPacedBytes)) {
    FOwner->ConnectionWritten(*this, Text, true);
    return false;
  }
  if (Text.empty()) return true;
  if (FPaceBaud == 0) {
    if (!Emit(Text)) return false;
    FOwner->ConnectionWritten(*this, Text, false);
    return true;
  }
  FOwner->ConnectionWritten(*this, Text, false);
  if (FOwner == nullptr) return false;
  SendPaced(Text);
  return true;
}

// What the socket takes at once goes now, the rest as it drains; false when
// the connection has ended.
bool TTcpConnection::Emit(std::string_view Bytes) {
  std::error_code Failure;
  size_t Written = FSocket.write_some(asio::buffer(Bytes.data(), Bytes.size()), Failure);
  if (Failure == asio::error::would_block || Failure == asio::error::try_again) {
    Written = 0;
    Failure.clear();
  }
  if (Failure) {
    End(false);
    return false;
  }
  if (Written < Bytes.size()) {
    const bool Idle = FUnsent.empty();
    FUnsent.append(Bytes.substr(Written));
    if (Idle) FLastProgress = TClock::now();
    WriteRest();
    WatchProgress();
  }
  return true;
}

void TTcpConnection::SendPaced(const std::string& Text) {
  FPaced += Text;
  if (!FPaceTimerArmed) PaceNext(false);
}

// Continuing: the bytes follow ones just handed on, or ones the socket has
// just taken after holding them.
void TTcpConnection::PaceNext(bool Continuing) {
  FPaceTimerArmed = true;
  FPaceTimer.expires_at(FPace.Begin(TClock::now(), Continuing));
  FPaceTimer.async_wait([Self = shared_from_this()](const std::error_code&) {
    Self->FPaceTimerArmed = false;
    if (Self->FOwner != nullptr) Self->PaceDue();
  });
}

// While the socket still holds bytes back (a client that reads slowly) the
// next ones wait here until it has taken them: WriteDone resumes the pace.
void TTcpConnection::PaceDue() {
  if (FPaced.empty() || !FUnsent.empty()) return;
  const size_t Count = FPace.Due(TClock::now(), FPaced.size());
  FPace.HandedOn(Count);
  const std::string Bytes = FPaced.substr(0, Count);
  FPaced.erase(0, Count);
  Emit(Bytes);
  if (FOwner != nullptr && !FPaced.empty()) PaceNext(true);
}

void TTcpConnection::WriteRest() {
  if (FWriting) return;
  FWriting = true;
  FSocket.async_write_some(
      asio::buffer(FUnsent),
      [Self = shared_from_this()](const std::error_code& Failure, size_t Count) {
        Self->WriteDone(Failure, Count);
      });
}

void TTcpConnection::WriteDone(const std::error_code& Failure, size_t Count) {
  FWriting = false;
  if (FOwner == nullptr) return;
  if (Failure) {
    End(false);
    return;
  }
  FUnsent.erase(0, Count);
  if (Count > 0) FLastProgress = TClock::now();
  if (!FUnsent.empty()) {
    WriteRest();
    return;
  }
  std::string().swap(FUnsent);
  FStallTimer.cancel();  // an idle client wakes nobody
  if (!FPaced.empty() && !FPaceTimerArmed) PaceNext(true);
}

// The timer runs only while output is pending, and fires once the socket has
// taken no byte for the limit.
void TTcpConnection::WatchProgress() {
  if (FStallTimerArmed) return;
  FStallTimerArmed = true;
  FStallTimer.expires_at(FLastProgress + FStallLimit);
  FStallTimer.async_wait([Self = shared_from_this()](const std::error_code&) {
    Self->FStallTimerArmed = false;
    Self->CheckProgress();
  });
}

// Also after a cancel: output pending again by then is watched anew.
void TTcpConnection::CheckProgress() {
  if (FOwner == nullptr || FUnsent.empty()) return;
  if (TClock::now() - FLastProgress >= FStallLimit) {
    End(true);
    return;
  }
  WatchProgress();
}
