// The error raised when a text is not an integer; its message goes to the
// application's default error box, which adds the full stop.
#pragma once

#include <stdexcept>
#include <string>

class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
