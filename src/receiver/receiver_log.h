// Where a receiver's activity log goes: the window's list, standard output,
// a transcript.
#pragma once

#include <cstdint>
#include <string>

class TReceiverLog {
 public:
  virtual ~TReceiverLog() = default;
  // One entry: Stamp is "[date time] " of the moment it was logged, or empty
  // for a plain entry; the window shows Stamp + Text.
  virtual void Entry(const std::string& Stamp, const std::string& Text) = 0;
  // The generator was seeded with Seed (from the clock or not), so that the
  // run can be replayed with it.
  virtual void Seeded(uint32_t /*Seed*/) {}
  // A scenario's fault of kind Kind started or ended (after its entry).
  virtual void FaultChanged(const std::string& /*Kind*/, bool /*Started*/) {}
};

// "[", the date, " ", the time, "] ", of one reading of the local clock.
std::string LogStamp();

// The plain entry that follows the two failure entries of a connect: why the
// port did not open, in the system's words.
std::string ConnectFailureReasonMessage(const std::string& Reason);
// The entries written when the port stops working, when the device stops
// taking bytes and when it takes them again, after the stamp.
std::string ConnectionLostMessage(const std::string& Reason);
std::string OutputStalledMessage();
std::string OutputResumedMessage(uint32_t Dropped);
