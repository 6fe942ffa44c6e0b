// The port number typed by the operator, converted into a signed 32-bit integer.
#pragma once

#include <cstdint>
#include <string>

#include "console/cli/convert_error.h"

// Accepts spaces (and only spaces) before the number and nothing after it.
// Decimal: optional "+" or "-", digits, leading zeros allowed, within the
// int32 range. Hexadecimal: "$", "x", "X", "0x" or "0X" without a sign before
// it, then hex digits in either case; any value that fits in 32 bits, the
// highest bit giving a negative number ("$FFFFFFFF" is -1).
// Throws EConvertError "'<Text>' is not a valid integer value" otherwise.
int32_t PortNumberFromText(const std::string& Text);
