// A UDP target as a receiver's endpoint, send-only: each stream message goes
// out as one datagram to one address (unicast, broadcast or multicast).
// Nothing comes back, so there is nothing to answer.
#pragma once

#include <string>

#include "network/network_address.h"
#include "network/udp_sender.h"

// On Windows, Asio brings in windows.h, whose SendMessage macro would give
// the endpoint's SendMessage another name here than in the interface.
#ifdef SendMessage
#undef SendMessage
#endif
#include "receiver/receiver_endpoint.h"

class TUdpEndpoint final : public TReceiverEndpoint, private TUdpSenderObserver {
 public:
  // Io must outlive the endpoint. Name: as the operator wrote the address;
  // empty for the address's own name.
  TUdpEndpoint(asio::io_context& Io, const TNetworkAddress& Target, std::string Name = {});
  ~TUdpEndpoint() override;

  void SetEvents(TEndpointEvents*) override {}
  // "udp:HOST:PORT".
  std::string Name() const override { return FName; }
  bool Open() override;
  void Close() override;
  bool IsOpen() const override { return FSender.IsOpen(); }
  std::string LastErrorText() const override { return FSender.LastErrorText(); }
  bool SendMessage(const std::string& Bytes) override {
    FSender.Send(Bytes);
    return false;
  }
  // No line ever comes in, so no reply is ever asked for.
  void Reply(TClientId, const std::string&) override {}

 private:
  void DatagramSent(const std::string& Text) override;
  void DatagramDropped(const std::string& Text, const std::string& Reason) override;

  TUdpSender FSender;
  const TNetworkAddress FTarget;
  const std::string FName;
};
