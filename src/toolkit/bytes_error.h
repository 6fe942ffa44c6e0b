// An error whose message quotes a text of bytes, which may hold any byte, NUL
// included. what() is a C string and stops at the first NUL; Message() keeps
// every byte, and the default error display shows that.
#pragma once

#include <stdexcept>
#include <string>

class EBytesError : public std::runtime_error {
 public:
  explicit EBytesError(const std::string& Message)
      : std::runtime_error(Message), FMessage(Message) {}
  const std::string& Message() const { return FMessage; }

 private:
  std::string FMessage;
};

// The whole message of any error: every byte of an EBytesError, what() else.
inline std::string ErrorMessage(const std::exception& Error) {
  const auto* Bytes = dynamic_cast<const EBytesError*>(&Error);
  return Bytes != nullptr ? Bytes->Message() : std::string(Error.what());
}
