/*
 * Converts a port number typed by the operator to a signed 32-bit integer. Converted skips leading
 * spaces, then takes the hexadecimal path when it finds a prefix and the decimal path otherwise.
 * Both paths share Digits, which rejects any byte that is not a digit and stops once the value
 * passes its limit. PortNumberFromText turns a failed conversion into an EConvertError that quotes
 * the whole text.
 */
#include "console/cli/port_number.h"

#include <optional>
#include <string_view>

namespace {

// The decimal limit is 2147483648 for a negative number and one less otherwise, so "-2147483648"
// converts and "2147483648" fails.
constexpr uint64_t Int32Magnitude = 0x80000000u;  // 2^31, the magnitude of the lowest int32
constexpr uint64_t FullWord = 0xFFFFFFFFu;

std::optional<int> DigitValue(char Byte, int Base) {
  int Value = -1;
  if (Byte >= '0' && Byte <= '9') {
    Value = Byte - '0';
  } else if (Byte >= 'a' && Byte <= 'f') {
    Value = Byte - 'a' + 10;
  } else if (Byte >= 'A' && Byte <= 'F') {
    Value = Byte - 'A' + 10;
  }
  // Also rejects letters above the base, such as 'a' in decimal.
  if (Value < 0 || Value >= Base) return std::nullopt;
  return Value;
}

// One or more digits and nothing else, no larger than Limit.
std::optional<uint64_t> Digits(std::string_view Text, int Base, uint64_t Limit) {
  if (Text.empty()) return std::nullopt;
  uint64_t Value = 0;
  for (char Byte : Text) {
    const std::optional<int> Digit = DigitValue(Byte, Base);
    if (!Digit) return std::nullopt;
    Value = Value * static_cast<uint64_t>(Base) + static_cast<uint64_t>(*Digit);
    // Checked at each digit, so Value never grows past what 64 bits hold.
    if (Value > Limit) return std::nullopt;
  }
  return Value;
}

std::optional<int32_t> Hexadecimal(std::string_view Text) {
  const std::optional<uint64_t> Value = Digits(Text, 16, FullWord);
  if (!Value) return std::nullopt;
  // Values from 0x80000000 up come out negative: "$FFFFFFFF" gives -1 and "$80000000" gives
  // -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(*Value));  // two's complement
}

std::optional<int32_t> Decimal(std::string_view Text) {
  bool Negative = false;
  // A sign may come only before decimal digits; a sign alone leaves an empty text, which Digits
  // rejects.
  if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) {
    Negative = Text.front() == '-';
    Text.remove_prefix(1);
  }
  const std::optional<uint64_t> Magnitude =
      Digits(Text, 10, Negative ? Int32Magnitude : Int32Magnitude - 1);
  if (!Magnitude) return std::nullopt;
  const int64_t Value =
      Negative ? -static_cast<int64_t>(*Magnitude) : static_cast<int64_t>(*Magnitude);
  return static_cast<int32_t>(Value);
}

std::optional<int32_t> Converted(std::string_view Text) {
  // Only spaces are skipped; a tab, or any byte after the number such as a trailing space, makes
  // the digits fail. Blank or empty text fails here.
  const std::size_t FirstNonBlank = Text.find_first_not_of(' ');
  if (FirstNonBlank == std::string_view::npos) return std::nullopt;
  Text.remove_prefix(FirstNonBlank);
  for (std::string_view Prefix : {"0x", "0X", "$", "x", "X"}) {
    if (Text.starts_with(Prefix)) return Hexadecimal(Text.substr(Prefix.size()));
  }
  return Decimal(Text);
}

}  // namespace

int32_t PortNumberFromText(const std::string& Text) {
  const std::optional<int32_t> Value = Converted(Text);
  if (!Value) throw EConvertError("'" + Text + "' is not a valid integer value");
  return *Value;
}
