// A serial port as a receiver's endpoint: one far end, opened by port number
// or by device path at 8N1 and the line's baud rate (TCom).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "receiver/receiver_endpoint.h"
#include "serial/com.h"

inline constexpr uint32_t DefaultLineBaudRate = 19200;

class TSerialEndpoint final : public TReceiverEndpoint, private TComEvents, private TComObserver {
 public:
  // The port by number, or the device at a path.
  using TTarget = std::variant<int32_t, std::string>;

  // BaudRate: the line's rate, 19200 unless a scenario sets its own.
  TSerialEndpoint(std::unique_ptr<TCom> Com, TTarget Target,
                  uint32_t BaudRate = DefaultLineBaudRate);
  ~TSerialEndpoint() override;

  // Chooses the port the next Open opens.
  void SetTarget(TTarget Target) { FTarget = std::move(Target); }
  TCom& Com() { return *FCom; }

  void SetEvents(TEndpointEvents* Events) override { FEvents = Events; }
  std::string Name() const override;
  bool Open() override;
  void Close() override { FCom->Close(); }
  bool IsOpen() const override { return FCom->IsOpen(); }
  std::string LastErrorText() const override { return FCom->LastErrorText(); }
  bool SendMessage(const std::string& Bytes) override;
  void Reply(TClientId, const std::string& Bytes) override { FCom->Send(Bytes); }

 private:
  void ComLine(std::string Line) override;
  void ComLost(const std::string& Reason) override;
  void ComOutputStalled() override;
  void ComOutputResumed(uint32_t Dropped) override;
  void ComOutputIdle() override;

  void PortOpened(const std::string& Port) override;
  void PortClosed() override;
  void PortLost(const std::string& Reason) override;
  void Written(const std::string& Text, uint32_t Written, bool Dropped) override;
  void Received(std::string_view Bytes) override;

  std::unique_ptr<TCom> FCom;
  TTarget FTarget;
  uint32_t FBaudRate;
  TEndpointEvents* FEvents = nullptr;
};
