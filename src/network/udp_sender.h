// TUdpSender: one UDP endpoint of a receiver, send-only. Each message goes
// out as one datagram to one address: unicast, broadcast or multicast. A
// message is never cut: one that cannot go out whole is dropped.
#pragma once

#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include "network/network_address.h"

// Watches a sender, for a transcript of what went out; it changes nothing.
// Every call comes from inside Send.
class TUdpSenderObserver {
 public:
  virtual ~TUdpSenderObserver() = default;
  // A message gone out whole as one datagram.
  virtual void DatagramSent(const std::string& /*Text*/) {}
  // A message dropped whole; Reason says why, for the operator.
  virtual void DatagramDropped(const std::string& /*Text*/, const std::string& /*Reason*/) {}
};

class TUdpSender {
 public:
  // The largest datagram UDP carries over IPv4.
  static constexpr size_t MaxMessageBytes = 65507;

  // Io must outlive the sender.
  explicit TUdpSender(asio::io_context& Io);
  TUdpSender(const TUdpSender&) = delete;
  TUdpSender& operator=(const TUdpSender&) = delete;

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

  // Observers are told in the order they were added; each must outlive its
  // membership.
  void AddObserver(TUdpSenderObserver* Observer) { FObservers.push_back(Observer); }
  void RemoveObserver(TUdpSenderObserver* Observer) { std::erase(FObservers, Observer); }

 private:
  asio::ip::udp::socket FSocket;
  asio::ip::udp::endpoint FTarget;
  std::string FName;
  std::string FLastError;
  std::vector<TUdpSenderObserver*> FObservers;
};
