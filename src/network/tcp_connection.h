// One client of a TCP endpoint: its received bytes framed into lines, its
// output whole or not at all, and its no-progress limit. Internal to
// TTcpServer, which owns every connection and hears of each through
// TTcpConnectionOwner.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "serial/line_framer.h"
#include "serial/wire_pace.h"

using TClientId = uint64_t;

class TTcpConnection;

// What a connection tells its owner; never after it has ended.
class TTcpConnectionOwner {
 public:
  virtual ~TTcpConnectionOwner() = default;
  virtual void ConnectionReceived(TTcpConnection& Connection, std::string_view Bytes) = 0;
  virtual void ConnectionLine(TTcpConnection& Connection, std::string Line) = 0;
  // Text was taken to go out whole, or (Dropped) left out whole.
  virtual void ConnectionWritten(TTcpConnection& Connection, const std::string& Text,
                                 bool Dropped) = 0;
  // The connection has ended and its socket is closed: the client went away,
  // a read or write failed, or (Stalled) its socket took no byte for the
  // no-progress limit.
  virtual void ConnectionEnded(TTcpConnection& Connection, bool Stalled) = 0;
};

class TTcpConnection : public std::enable_shared_from_this<TTcpConnection> {
 public:
  // Bytes asked for by one read.
  static constexpr size_t ReadChunkBytes = 4096;
  // The socket's send buffer: far more than a receiver's output of many
  // seconds, and small enough that a client that stops reading fills it
  // soon, so that its messages are dropped and its no-progress limit starts,
  // instead of the system buffering megabytes for it.
  static constexpr int SendBufferBytes = 64 * 1024;

  // Socket must be open and connected; it is made non-blocking here.
  TTcpConnection(asio::ip::tcp::socket Socket, TClientId Id, std::string Name,
                 TTcpConnectionOwner& Owner, std::chrono::milliseconds StallLimit);
  TTcpConnection(const TTcpConnection&) = delete;
  TTcpConnection& operator=(const TTcpConnection&) = delete;

  // Bytes that wait for their wire time on a paced connection; a message
  // that would go beyond is dropped whole (about two seconds of a 19200 baud
  // line).
  static constexpr size_t MaxPacedBytes = 4096;

  // From now on the client gets its bytes at the rate of a serial line of
  // BaudRate (10 bits a byte), each once its last bit would have arrived, as
  // from a receiver's UART; 0 for as fast as the socket takes them.
  void SetPace(uint32_t BaudRate) {
    FPaceBaud = BaudRate;
    FPace.SetBaudRate(BaudRate);
  }
  // Starts reading. Only on a connection held by a shared_ptr.
  void Start();
  // Sends Text whole: what the socket takes at once goes now, the rest as it
  // drains. False when it was dropped whole because earlier output is still
  // pending, or when the connection has ended.
  bool Send(const std::string& Text);
  // Closes the socket without telling the owner; nothing is told after this.
  void Close();

  TClientId Id() const { return FId; }
  const std::string& Name() const { return FName; }
  bool OutputPending() const { return !FUnsent.empty(); }

 private:
  using TClock = std::chrono::steady_clock;

  void StartRead();
  void ReadDone(const std::error_code& Failure, size_t Count);
  void Dispatch();
  void PostDispatch();
  bool Emit(std::string_view Bytes);
  void SendPaced(const std::string& Text);
  void PaceNext(bool Continuing);
  void PaceDue();
  void WriteRest();
  void WriteDone(const std::error_code& Failure, size_t Count);
  void WatchProgress();
  void CheckProgress();
  void End(bool Stalled);

  asio::ip::tcp::socket FSocket;
  const TClientId FId;
  const std::string FName;
  TTcpConnectionOwner* FOwner;  // nullptr once the connection has ended
  const std::chrono::milliseconds FStallLimit;
  std::array<char, ReadChunkBytes> FReadBuffer{};
  TLineFramer FFramer;
  bool FReading = false;
  bool FInputEnded = false;  // the client has sent all it will send
  bool FDispatchPosted = false;
  std::string FUnsent;  // the rest of the message being written
  bool FWriting = false;
  TClock::time_point FLastProgress;  // when the socket last took a byte of FUnsent
  asio::steady_timer FStallTimer;
  bool FStallTimerArmed = false;
  // A paced connection's bytes that wait for their wire time; when the bytes
  // handed on so far have had it, and when the burst under way began.
  uint32_t FPaceBaud = 0;
  std::string FPaced;
  asio::steady_timer FPaceTimer;
  bool FPaceTimerArmed = false;
  TWirePace FPace;
};
