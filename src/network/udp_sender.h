// TUdpSender: one UDP endpoint of a receiver, send-only. Each message goes
// out as one datagram to one address: unicast, broadcast or multicast. A
// message is never cut: one that cannot go out whole is dropped.
#pragma once

#include <functional>
#include <string>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "network/network_address.h"

class TUdpSender {
 public:
  // The largest datagram UDP carries over IPv4.
  static constexpr size_t MaxMessageBytes = 65507;

  // Text: the message; Reason: why it was dropped (empty when it was sent).
  using TSentEvent = std::function<void(const std::string& Text)>;
  using TDroppedEvent = std::function<void(const std::string& Text, const std::string& Reason)>;

  // Io must outlive the sender.
  explicit TUdpSender(asio::io_context& Io);
  TUdpSender(const TUdpSender&) = delete;
  TUdpSender& operator=(const TUdpSender&) = delete;

  // For a transcript: each message as it went out, or as it was dropped.
  TSentEvent FOnSent;
  TDroppedEvent FOnDropped;

  // Opens a socket for sending to Target. False with LastErrorText() naming
  // the address when it cannot.
  bool Open(const TNetworkAddress& Target);
  void Close();
  bool IsOpen() const { return FSocket.is_open(); }
  // "udp:HOST:PORT".
  const std::string& Name() const { return FName; }
  const std::string& LastErrorText() const { return FLastError; }

  // Sends Text as one datagram without waiting; false when it was dropped
  // (too long for one datagram, or the socket could not take it now).
  bool Send(const std::string& Text);

 private:
  asio::ip::udp::socket FSocket;
  asio::ip::udp::endpoint FTarget;
  std::string FName;
  std::string FLastError;
};
