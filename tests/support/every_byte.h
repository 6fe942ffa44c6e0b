// Bytes 0 to 255, in order: a text that shows whether every byte value goes
// through unchanged.
#pragma once

#include <string>

inline std::string EveryByte() {
  std::string Bytes;
  for (int Value = 0; Value < 256; ++Value) Bytes.push_back(static_cast<char>(Value));
  return Bytes;
}
