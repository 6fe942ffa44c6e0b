// Any text as the port number box's content: the conversion against a
// reference written here from the rule the operator is told.
//
// The rule: spaces (and only spaces) may come first, and nothing may follow
// the number. Decimal: an optional "+" or "-", then digits 0-9 (leading zeros
// allowed), the value within -2147483648..2147483647. Hexadecimal: "$", "x",
// "X", "0x" or "0X" with no sign before it, then hexadecimal digits in either
// case, the value within 32 bits, the highest bit giving a negative number in
// two's complement. Anything else is an error: "'<text>' is not a valid
// integer value".
//
// The reference works on the digit strings themselves (leading zeros dropped,
// the rest compared by length and then as text), not by accumulating a value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "console/cli/port_number.h"

namespace {

bool AllOf(std::string_view Text, std::string_view Allowed) {
  return Text.find_first_not_of(Allowed) == std::string_view::npos;
}

std::string_view WithoutLeadingZeros(std::string_view Digits) {
  while (Digits.size() > 1 && Digits.front() == '0') Digits.remove_prefix(1);
  return Digits;
}

// A digit string no longer than Limit, or of the same length and not greater.
bool AtMost(std::string_view Digits, std::string_view Limit) {
  return Digits.size() < Limit.size() || (Digits.size() == Limit.size() && Digits <= Limit);
}

int HexDigit(char Byte) {
  const std::string_view Lower = "0123456789abcdef";
  const std::string_view Upper = "0123456789ABCDEF";
  const size_t At = Lower.find(Byte);
  return static_cast<int>(At != std::string_view::npos ? At : Upper.find(Byte));
}

std::optional<int32_t> ReferenceHex(std::string_view Digits) {
  if (Digits.empty() || !AllOf(Digits, "0123456789abcdefABCDEF")) return std::nullopt;
  Digits = WithoutLeadingZeros(Digits);
  if (Digits.size() > 8) return std::nullopt;
  uint32_t Bits = 0;
  for (char Byte : Digits) Bits = (Bits << 4) | static_cast<uint32_t>(HexDigit(Byte));
  // Two's complement: the top bit stands for -2^31.
  const int64_t Value = (Bits & 0x80000000u) != 0 ? static_cast<int64_t>(Bits) - (int64_t{1} << 32)
                                                  : static_cast<int64_t>(Bits);
  return static_cast<int32_t>(Value);
}

std::optional<int32_t> ReferenceDecimal(std::string_view Text) {
  bool Negative = false;
  if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) {
    Negative = Text.front() == '-';
    Text.remove_prefix(1);
  }
  if (Text.empty() || !AllOf(Text, "0123456789")) return std::nullopt;
  const std::string_view Digits = WithoutLeadingZeros(Text);
  if (!AtMost(Digits, Negative ? "2147483648" : "2147483647")) return std::nullopt;
  int64_t Magnitude = 0;
  for (char Byte : Digits) Magnitude = Magnitude * 10 + (Byte - '0');
  return static_cast<int32_t>(Negative ? -Magnitude : Magnitude);
}

std::optional<int32_t> Reference(std::string_view Text) {
  while (!Text.empty() && Text.front() == ' ') Text.remove_prefix(1);
  // The two-character prefixes first: "0x5" is hexadecimal, not "0" and "x5".
  for (std::string_view Prefix : {"0x", "0X", "$", "x", "X"}) {
    if (Text.substr(0, Prefix.size()) == Prefix) return ReferenceHex(Text.substr(Prefix.size()));
  }
  return ReferenceDecimal(Text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  const std::optional<int32_t> Expected = Reference(Text);
  std::optional<int32_t> Got;
  std::string Error;
  try {
    Got = PortNumberFromText(Text);
  } catch (const EConvertError& Raised) {
    Error = Raised.Message();
  }
  bool Agrees = Got == Expected;
  if (!Got) Agrees = Agrees && Error == "'" + Text + "' is not a valid integer value";
  if (!Agrees) {
    std::cerr << "text of " << Size << " bytes: reference "
              << (Expected ? std::to_string(*Expected) : "error") << ", conversion "
              << (Got ? std::to_string(*Got) : "error: " + Error) << "\n";
    std::abort();
  }
  return 0;
}
