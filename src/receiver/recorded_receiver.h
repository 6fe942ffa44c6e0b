// The recorded receiver: each message one recorded $GPGGA + $GPRMC pair,
// picked by one 4-bit draw of the receiver's generator, on the receiver's own
// beat; the seven queries answered at once with their fixed replies.
#pragma once

#include "random/mt_randomity.h"
#include "receiver/receiver_behaviour.h"

class TRecordedReceiver final : public TReceiverBehaviour {
 public:
  // Random must outlive the object.
  explicit TRecordedReceiver(TMTRandomity& Random) : FRandom(Random) {}

  TLogEntries Connect(std::chrono::system_clock::time_point UtcNow) override;
  std::optional<std::chrono::milliseconds> GridInterval() const override;
  TStreamMessage Message(uint64_t Index, std::chrono::milliseconds Elapsed) override;
  TLogEntries FaultChangesUntil(std::chrono::milliseconds Elapsed) override;
  std::optional<std::chrono::milliseconds> NextFaultChange() const override;
  TAnswer Answer(std::string_view Line, std::chrono::milliseconds Elapsed) override;

 private:
  TMTRandomity& FRandom;
};
