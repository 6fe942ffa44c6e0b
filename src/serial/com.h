// TCom: the serial port object. Opens a COM port by number (or a device by
// path) at 19200 8N1 on the process's event loop, cuts what arrives into CR
// LF lines for its owner the moment each line is in, and writes messages
// whole, in order, from a queue of its own, without ever waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "loop/event_loop.h"
#include "loop/loop_timer.h"
#include "serial/line_framer.h"
#include "serial/serial_device.h"

// What a port object tells its owner. Every call comes through the loop,
// never from inside Open, Send or Close.
class TComEvents {
 public:
  virtual ~TComEvents() = default;
  // One line, without its CR LF; no byte removed, added or changed. An
  // exception it throws concerns that line only and is dropped.
  virtual void ComLine(std::string Line) = 0;
  // The open connection stopped working (the device went away); the port is
  // closed by then, and the lines complete before the loss were delivered.
  // Reason is for the operator ("the device was disconnected").
  virtual void ComLost(const std::string& Reason) = 0;
  // A message the line did not take within its wire time plus
  // SendMarginMs: from now on messages are dropped whole.
  virtual void ComOutputStalled() {}
  // The rest of the message that stalled has gone out; Dropped messages were
  // dropped meanwhile.
  virtual void ComOutputResumed(uint32_t /*Dropped*/) {}
  // Every message given to Send before this has gone out on the wire, or
  // been dropped: the line is idle. Told once each time the queue runs dry
  // (after Send on an idle port, at the latest through the loop).
  virtual void ComOutputIdle() {}
};

// Watches a port object, for a record of what happens on the line; it
// changes nothing. Every call comes from the loop's thread.
class TComObserver {
 public:
  virtual ~TComObserver() = default;
  // Port is "COM" and the number, or the device path as given.
  virtual void PortOpened(const std::string& /*Port*/) {}
  virtual void PortClosed() {}
  // Told as the loss is reported, just before ComLost.
  virtual void PortLost(const std::string& /*Reason*/) {}
  // Text, of which the first Written bytes went out now: a message as given
  // to Send, or, when the line took it in parts (a stall), the rest of it
  // each time more of it went out. Dropped when nobody was there to take it
  // (a virtual port) or when it was dropped whole (stalled output, a full
  // queue).
  virtual void Written(const std::string& /*Text*/, uint32_t /*Written*/, bool /*Dropped*/) {}
  // What one completed read delivered.
  virtual void Received(std::string_view /*Bytes*/) {}
};

class TCom {
 public:
  // Lines longer than this without a CR LF are handed on in pieces of this
  // size (see TLineFramer).
  static constexpr size_t MaxLineBytes = TLineFramer::MaxLineBytes;
  // A pass through the loop hands on at most this many lines, so that a
  // device that floods cannot hold the other receivers up; the rest come at
  // the next passes.
  static constexpr size_t MaxLinesPerPass = TLineFramer::MaxLinesPerPass;
  // While more received bytes than this wait, no read is issued: the far end
  // is held back by the line itself.
  static constexpr size_t MaxBacklogBytes = TLineFramer::MaxBacklogBytes;
  // What a message is allowed beyond its wire time (at the line's rate, 10
  // bits a byte) before the output counts as stalled.
  static constexpr uint32_t SendMarginMs = 2000;
  // Bytes waiting in the queue beyond which further messages are dropped
  // whole rather than queued.
  static constexpr size_t MaxQueuedBytes = 64 * 1024;
  // While more than this waits to go out, no line is handled and no read is
  // issued: a device that sends faster than its line takes the replies is
  // held back by its own line, as a blocking write held it, and no reply is
  // dropped for want of room (about two seconds of a 19200 baud line).
  static constexpr size_t HoldInputBytes = 4096;

  // Loop and Events must outlive the object.
  TCom(TEventLoop& Loop, std::unique_ptr<TSerialDevice> Device);
  ~TCom();
  TCom(const TCom&) = delete;
  TCom& operator=(const TCom&) = delete;

  void SetEvents(TComEvents* Events) { FEvents = Events; }

  // True when the port is open afterwards, with a read under way; otherwise
  // it is released again and LastErrorText() says why. A new connection owes
  // nothing to the last one: no half line, no queued message carries over.
  bool Open(int32_t PortNumber);
  bool OpenPath(const std::string& Path);
  void Close();
  bool IsOpen() const;
  void SetBaudRate(uint32_t BaudRate);

  // Queues Text to go out whole after what is queued already, and returns at
  // once: true, and ComOutputIdle follows once it is out. While the output is
  // stalled, or the queue is full, Text is dropped whole; nothing while the
  // port is closed: false. The idle is the queue's, once it has run dry; with
  // TellWhenOut it is Text's own, once Text is out, whatever is queued
  // behind it (a stream's beat must not wait for a flood of replies).
  bool Send(const std::string& Text, bool TellWhenOut = false);
  // True while nothing queued waits to go out and no ComOutputIdle is still
  // to come: an owner that finds it false can count on that event.
  bool OutputIdle() const;

  // Why the last Open failed, for the operator; empty after one that worked.
  const std::string& LastErrorText() const { return FLastError; }
  // Bytes received and not yet delivered as lines.
  std::string Received() const { return FFramer.Pending(); }

  void AddObserver(TComObserver* Observer);
  void RemoveObserver(TComObserver* Observer);

 private:
  struct TMessage {
    std::string Text;
    size_t Written = 0;    // bytes the line has taken
    bool Started = false;  // its countdown runs
    bool TellWhenOut = false;
  };

  bool OpenDevice(const std::string& Port, bool Held);
  // Issues the next read while the port is open, none is under way and the
  // backlog leaves room.
  void StartRead();
  void ReadDone(const std::error_code& Error, size_t Count);
  // One pass of line delivery; posts the next when lines are left.
  void DispatchPass();
  void PostDispatchPass();
  bool DeliverLine(std::string Line);
  // The device went away: released at once, reported after the lines.
  void Lose(std::string Reason);
  void ReportLoss();

  void WriteNext();
  void WriteDone(const std::error_code& Error, size_t Count);
  void OutputStalled();
  void TellWritten(const std::string& Text, size_t Written, bool Dropped);
  void DropMessage(const std::string& Text);
  // The queue has run dry: ComOutputIdle once the line has put out what it
  // holds.
  void AwaitIdle();
  void RestartIdle(bool ForMessage);
  void ClearOutput();
  std::chrono::nanoseconds WireTime(size_t Bytes) const;

  TEventLoop& FLoop;
  std::unique_ptr<TSerialDevice> FDevice;
  TComEvents* FEvents = nullptr;
  TLineFramer FFramer;
  std::string FLastError;
  std::vector<TComObserver*> FObservers;
  // Posted work holds this weakly: work that finds it gone does nothing.
  std::shared_ptr<char> FAlive = std::make_shared<char>();
  // Counts connections: work of an earlier one finds a newer count.
  uint64_t FConnection = 0;

  std::vector<uint8_t> FReadBuffer;
  bool FReading = false;
  bool FDispatching = false;
  bool FInputHeld = false;  // lines wait for the output to drain
  bool FPassPosted = false;
  std::optional<std::string> FLostReason;  // a loss not reported yet

  std::deque<TMessage> FQueue;  // the front one is being written
  size_t FQueuedBytes = 0;      // not yet taken by the line
  bool FWriting = false;
  bool FStalled = false;
  uint32_t FDropped = 0;         // messages dropped since the output stalled
  bool FIdleOwed = false;        // a ComOutputIdle is still to come
  bool FIdleCounting = false;    // FIdleTimer runs
  bool FIdleForMessage = false;  // ... for a message sent with TellWhenOut
  TLoopTimer FStallTimer;        // the front message's wire time plus margin
  TLoopTimer FIdleTimer;         // the line putting out what it holds
};
