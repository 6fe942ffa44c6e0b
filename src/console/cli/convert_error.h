// The error raised when a text is not an integer; its message goes to the
// application's default error box, which adds the full stop. The message
// quotes the text with all its bytes.
#pragma once

#include "toolkit/bytes_error.h"

class EConvertError : public EBytesError {
 public:
  using EBytesError::EBytesError;
};
