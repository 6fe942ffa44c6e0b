#include "serial/wire_pace.h"

#include <algorithm>

void TWirePace::SetBaudRate(uint32_t BaudRate) {
  constexpr uint64_t BitsPerByte = 10;  // start bit, 8 data bits, stop bit
  const uint64_t Rate = BaudRate != 0 ? BaudRate : 19200;
  FByteTime = std::chrono::duration_cast<TDuration>(
      std::chrono::nanoseconds((BitsPerByte * 1'000'000'000 + Rate - 1) / Rate));
}

TWirePace::TTime TWirePace::Begin(TTime Now, bool Continuing) {
  const TDuration SinceFree = Now - FWireFreeAt;
  if (SinceFree < FByteTime || (Continuing && SinceFree < CatchUpLimit)) {
    FStart = FWireFreeAt;
    FAnchored = true;
  } else {
    FStart = Now;
    FAnchored = false;
  }
  return FStart + FByteTime;
}

size_t TWirePace::Due(TTime Now, size_t Size) {
  if (!FAnchored) {
    // The first byte of a new burst goes now, whenever it was due.
    FStart = std::max(FStart, Now - FByteTime);
    FAnchored = true;
  }
  const auto Ready = static_cast<size_t>((Now - FStart) / FByteTime);
  return std::clamp<size_t>(Ready, 1, Size);
}
