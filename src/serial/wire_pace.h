// TWirePace: when each byte written to a paced line is due, as a UART hands
// bytes on at the line's rate (10 bits a byte), each once its last bit would
// have arrived. Free of any platform code and of the loop: the paced serial
// device and a paced TCP client count their bytes with it alike.
//
// A burst is anchored on its first byte as it actually goes. On a wire a
// message that starts late moves as a whole; its bytes never come closer
// together than the rate allows. So a late start (the loop busy with other
// endpoints when the first byte fell due) delays the burst, while a later
// byte's delay is caught up from the burst's count and never adds up.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

class TWirePace {
 public:
  using TTime = std::chrono::steady_clock::time_point;
  using TDuration = std::chrono::steady_clock::duration;

  // Delays of the loop up to this between a burst's writes are caught up; a
  // line held longer (a far end that stopped reading) starts afresh.
  static constexpr std::chrono::milliseconds CatchUpLimit{10};

  explicit TWirePace(uint32_t BaudRate = 19200) { SetBaudRate(BaudRate); }
  void SetBaudRate(uint32_t BaudRate);
  TDuration ByteTime() const { return FByteTime; }

  // Bytes are to be written from Now on; returns when the first of them is
  // due. They go on from the burst under way when the wire is still busy
  // with it, or (Continuing: written as soon as the earlier ones were taken)
  // when it fell free less than CatchUpLimit ago; otherwise a new burst
  // begins.
  TTime Begin(TTime Now, bool Continuing);
  // How many of Size waiting bytes are due at Now: at least one, as the
  // caller hands them on now.
  size_t Due(TTime Now, size_t Size);
  // Count of the bytes just found due were handed on (a line may take fewer
  // than it was given).
  void HandedOn(size_t Count) { FWireFreeAt = FStart + FByteTime * static_cast<int64_t>(Count); }

 private:
  TDuration FByteTime{};
  TTime FStart{};       // when the burst's first byte began to go out
  TTime FWireFreeAt{};  // when the bytes handed on so far have had their wire time
  bool FAnchored = true;
};
