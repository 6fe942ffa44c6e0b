// TCom: the serial port object. Opens a COM port by number at 19200 8N1, writes
// texts to it and cuts what arrives into CR LF lines for a callback, polled
// from its own 25 ms timer on the window thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/line_framer.h"
#include "serial/serial_device.h"
#include "toolkit/object.h"
#include "toolkit/timer.h"

// Receives one line, without its CR LF.
using TLineEvent = std::function<void(std::string Line)>;
// Told once when an open connection stops working: the pending read failed
// (the device went away) or the next read could not be issued. It comes from a
// tick of the poll timer, after the lines that were complete before the loss
// have been delivered; the port is closed by then (IsOpen false, Send 0).
// Reason says why, for the operator, e.g. "the device was disconnected".
using TLostEvent = std::function<void(const std::string& Reason)>;
// Told when output stalls: a write gave up at its bound because the far end
// took no more bytes. From then on messages are dropped whole, without
// waiting, until the output moves again.
using TOutputStalledEvent = std::function<void()>;
// Told when stalled output moves again: the rest of the message whose write
// gave up has gone out. Dropped counts the messages dropped meanwhile.
using TOutputResumedEvent = std::function<void(uint32_t Dropped)>;

// Watches a port object, for a record of what happens on the line; it
// changes nothing. Every call comes from the window thread.
class TComObserver {
 public:
  virtual ~TComObserver() = default;
  // Port is "COM" and the number, or the device path as given.
  virtual void PortOpened(const std::string& /*Port*/) {}
  virtual void PortClosed() {}
  // Told as the loss is reported, just before FOnLost.
  virtual void PortLost(const std::string& /*Reason*/) {}
  // One write: Text as given to Send, of which Written bytes went out;
  // Dropped when nobody was there to take them (a virtual port) or when Send
  // dropped it whole while the output was stalled. The rest of a text whose
  // write stalled is told once more, as its bytes go out later.
  virtual void Written(const std::string& /*Text*/, uint32_t /*Written*/, bool /*Dropped*/) {}
  // What one completed read delivered.
  virtual void Received(std::string_view /*Bytes*/) {}
};

class TCom : public TObject {
 public:
  // A line that grows beyond this many bytes without a CR LF is handed to the
  // callback in pieces of this size (see TLineFramer).
  static constexpr size_t MaxLineBytes = TLineFramer::MaxLineBytes;
  // A tick delivers at most this many lines, so that a backlog cannot hold
  // the window thread; the rest come at the next ticks. At 19200 baud about
  // 48 bytes arrive in a tick, so no real traffic there ever meets it.
  static constexpr size_t MaxLinesPerTick = TLineFramer::MaxLinesPerPass;
  // While more received bytes than this wait for delivery, no read is issued:
  // the far end is held back by the line's own flow (its writes wait) instead
  // of the backlog growing in memory.
  static constexpr size_t MaxBacklogBytes = TLineFramer::MaxBacklogBytes;
  // What Send allows beyond the wire time of its text (at the line's current
  // rate, 10 bits a byte) before it gives up: the output has stalled.
  static constexpr uint32_t SendMarginMs = 2000;

  TCom();
  explicit TCom(std::unique_ptr<TSerialDevice> Device);  // for tests
  ~TCom() override;

  // Puts Device in place of the one the object was created with (a virtual
  // port, say). Only while the port is not open; false otherwise.
  bool UseDevice(std::unique_ptr<TSerialDevice> Device);

  TLineEvent FOnLine;
  TLostEvent FOnLost;
  TOutputStalledEvent FOnOutputStalled;
  TOutputResumedEvent FOnOutputResumed;

  // True when the port is open afterwards: opened exclusively, with its read
  // time-outs and its line settings applied, and a read pending. Otherwise
  // the port is released again and LastErrorText() says why.
  bool Open(int32_t PortNumber);
  // Opens the device at Path instead of a port by number, in the same way.
  bool OpenPath(const std::string& Path);
  void SetBaudRate(uint32_t BaudRate);
  void Close();
  // Writes Text and waits until it has gone out; returns the count written.
  // A message is never cut or glued on the wire: when the wait gives up at
  // its bound (the output stalls), the rest of the text goes out first once
  // the line moves again, and every Send meanwhile drops its text whole and
  // returns 0 at once.
  uint32_t Send(const std::string& Text);
  bool IsOpen() const;  // exactly while the poll timer runs

  // Issues reads until one stays pending, or until the backlog of received
  // bytes exceeds MaxBacklogBytes (the ticks then issue the next read once it
  // has been delivered); true with the poll timer running, false when a read
  // cannot be issued, with the poll timer stopped.
  bool StartRead();
  void Poll();

  // Why the last Open failed, for the operator; empty after one that worked.
  const std::string& LastErrorText() const { return FLastError; }

  // Bytes received and not yet delivered as lines.
  std::string Received() const { return FFramer.Pending(); }

  // Observers are told in the order they were added; each must outlive its
  // membership.
  void AddObserver(TComObserver* Observer);
  void RemoveObserver(TComObserver* Observer);

 private:
  // Port names the port for the observers; Hold opens the device.
  bool OpenDevice(const std::string& Port, const std::function<bool()>& Hold);
  bool Establish(const std::string& Port);
  bool Configure();
  bool IssueReads();
  bool KeepReading();
  void Collect();
  bool DispatchLines();
  void DozeUntilReadEnds();
  size_t Backlog() const { return FFramer.Backlog(); }
  void ClearReceived() { FFramer.Clear(); }
  void ConnectionLost();
  void TellWritten(const std::string& Text, uint32_t Written, bool Dropped);
  void StallOutput(const std::string& Text, uint32_t Written);
  bool ResumeOutput();
  void ClearOutputStall();

  std::unique_ptr<TSerialDevice> FDevice;  // holds the port handle
  TLineSettings FDCB;
  std::array<uint8_t, 256> FReadBuffer{};  // a length byte, then 255 data bytes
  uint32_t FBytesRead = 0;
  TLineFramer FFramer;  // received bytes not yet delivered as lines
  bool FReadPending = false;
  // Each port object's own: several ports in one process neither share the
  // first read's preparation nor hold back one another's nested ticks.
  bool FReadingPrepared = false;  // reading has been started on this object before
  bool FPollBusy = false;         // a line dispatch of this port is under way
  bool FOutputStalled = false;
  std::string FUnsent;  // the rest of the message whose write gave up
  uint32_t FDroppedMessages = 0;
  std::optional<std::string> FLostReason;  // a loss not yet reported
  std::string FLastError;
  TTimer FPollTimer;
  std::vector<TComObserver*> FObservers;
};
