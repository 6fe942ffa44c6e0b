// Where a receiver's bytes go and come from: a serial port with its one far
// end, a listener with many clients, or a send-only datagram target. The
// receiver is written against this interface only.
//
// Every call, both ways, comes from the thread that runs the event loop, and
// none of them waits: a message is queued or dropped, never waited for.
#pragma once

// On Windows, windows.h (which Asio and the control client bring in) names
// SendMessage a macro; whichever header comes first, the interface and every
// endpoint must declare the one plain name.
#ifdef SendMessage
#undef SendMessage
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who sent a line, for the reply to go to that client only. A serial port has
// one far end, TheFarEnd. The network library numbers its clients alike
// (from 1, never reused in a run), so the two types are one.
using TClientId = uint64_t;
inline constexpr TClientId TheFarEnd = 0;

// What an endpoint tells its receiver.
class TEndpointEvents {
 public:
  virtual ~TEndpointEvents() = default;
  // One line from Client, without its CR LF, framed and bounded as on a
  // serial line.
  virtual void OnLine(TClientId Client, std::string Line) = 0;
  // The endpoint stopped working while open (the device went away); it is
  // closed by then. Reason is for the operator.
  virtual void OnLost(const std::string& Reason) = 0;
  // An entry of the endpoint's own for the stamped log ("Client ...
  // connected.").
  virtual void OnEndpointEntry(const std::string& Text) = 0;
  // The far end stopped taking bytes, and took them again after Dropped
  // messages were dropped meanwhile.
  virtual void OnOutputStalled() {}
  virtual void OnOutputResumed(uint32_t /*Dropped*/) {}
  // Everything sent so far has gone out (on a serial line: is on the wire),
  // or was dropped: told once each time the output of an endpoint whose
  // SendMessage returned true runs dry, through the loop, never from inside
  // a call of the receiver's.
  virtual void OnOutputIdle() {}
};

// Watches an endpoint, for a record of what happens on the wire; it changes
// nothing. Client names the client ("HOST:PORT") or is empty for a serial
// port's one far end.
class TEndpointObserver {
 public:
  virtual ~TEndpointObserver() = default;
  virtual void Opened(const std::string& /*Port*/) {}
  virtual void Closed() {}
  virtual void Lost(const std::string& /*Reason*/) {}
  // Text as given to be sent, of which Written bytes went out; Dropped when
  // nobody took it (or it was dropped whole for a client that could not).
  virtual void Written(std::string_view /*Client*/, const std::string& /*Text*/,
                       uint32_t /*Written*/, bool /*Dropped*/) {}
  virtual void Received(std::string_view /*Client*/, std::string_view /*Bytes*/) {}
};

class TReceiverEndpoint {
 public:
  virtual ~TReceiverEndpoint() = default;

  // The receiver that hears of lines and losses; set once, before Open.
  virtual void SetEvents(TEndpointEvents* Events) = 0;

  // What a failed open names ("COM11", the device path, "tcp:HOST:PORT").
  virtual std::string Name() const = 0;
  // True when the endpoint is open (listening, bound) afterwards; otherwise
  // LastErrorText() says why.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual std::string LastErrorText() const = 0;
  // The clients connected to a listener; nothing for an endpoint with one
  // far end or none (a port, a datagram target).
  virtual std::optional<std::size_t> ClientCount() const { return std::nullopt; }

  // A stream message, whole, to every client (the one far end of a port);
  // a client that cannot take it now misses it whole. True when the message
  // waits in the endpoint's output and OnOutputIdle will tell when it has
  // gone out; false when it has gone as far as it goes already (handed to
  // the sockets, or dropped).
  virtual bool SendMessage(const std::string& Bytes) = 0;
  // A reply to Client only.
  virtual void Reply(TClientId Client, const std::string& Bytes) = 0;

  // Observers are told in the order they were added; each must outlive its
  // membership.
  void AddObserver(TEndpointObserver* Observer) { FObservers.push_back(Observer); }
  void RemoveObserver(TEndpointObserver* Observer) { std::erase(FObservers, Observer); }

 protected:
  const std::vector<TEndpointObserver*>& Observers() const { return FObservers; }

 private:
  std::vector<TEndpointObserver*> FObservers;
};
