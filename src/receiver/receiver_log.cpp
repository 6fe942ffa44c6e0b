/*
 * Builds the texts of a receiver's log entries: the stamp from one reading of the regional clock,
 * and the fixed wording for a failed connect, a lost port and stalled or resumed output.
 */
#include "receiver/receiver_log.h"

#include "toolkit/regional.h"

std::string LogStamp() {
  const TRegionalDateTime Now = NowInRegionalFormat();
  return "[" + Now.Date + " " + Now.Time + "] ";
}

std::string ConnectFailureReasonMessage(const std::string& Reason) {
  return "Reason: " + Reason + ".";
}

std::string ConnectionLostMessage(const std::string& Reason) {
  return "Connection lost: " + Reason + ".";
}

std::string OutputStalledMessage() {
  return "Output stalled: the device takes no bytes; messages are dropped until it does.";
}

// Only a count of exactly 1 takes the singular: 1 gives "1 message dropped.", while 0 or 2 give
// "messages".
std::string OutputResumedMessage(uint32_t Dropped) {
  return "Output moving again; " + std::to_string(Dropped) +
         (Dropped == 1 ? " message" : " messages") + " dropped.";
}
