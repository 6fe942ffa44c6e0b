/*
 * Sends orders, one text line each, over the COM port named by GNSS_FAR_END_PORT and reads back a
 * one-line answer. Each TFarEnd method builds one order and goes through Order, which turns an
 * answer starting with ERROR into an exception. Bytes travel both ways as lowercase hex through
 * Hex and FromHex. The constructor opens the control handle and the destructor closes it.
 */
#include "far_end_client.h"

#include <cstdlib>
#include <stdexcept>

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

// A value that is no number gives 0 from atoi, which becomes the path for COM0.
int ControlPort() {
  const char* Port = std::getenv("GNSS_FAR_END_PORT");
  if (Port == nullptr) throw std::runtime_error("GNSS_FAR_END_PORT is not set");
  return std::atoi(Port);
}

}  // namespace

TFarEnd::TFarEnd() {
  const std::string Path = "\\\\.\\COM" + std::to_string(ControlPort());
  FControl = CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (FControl == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + Path);
  // A read waits for the first byte of the answer and returns once the far
  // end pauses; the script that runs the tests bounds the whole run.
  COMMTIMEOUTS Timeouts{20, 0, 0, 0, 0};
  SetCommTimeouts(FControl, &Timeouts);
}

TFarEnd::~TFarEnd() {
  CloseHandle(FControl);
}

std::string TFarEnd::Order(const std::string& Text) {
  const std::string Line = Text + "\n";
  DWORD Written = 0;
  if (!WriteFile(FControl, Line.data(), static_cast<DWORD>(Line.size()), &Written, nullptr) ||
      Written != Line.size())
    throw std::runtime_error("the far end takes no order");
  std::string Answer;
  // An answer may come in several reads, so reads are appended until the text ends in a newline; a
  // read of zero bytes means no answer and throws.
  for (;;) {
    char Buffer[4096];
    DWORD Read = 0;
    if (!ReadFile(FControl, Buffer, sizeof(Buffer), &Read, nullptr) || Read == 0)
      throw std::runtime_error("the far end does not answer " + Text.substr(0, 40));
    Answer.append(Buffer, Read);
    if (!Answer.empty() && Answer.back() == '\n') break;
  }
  // Drops the closing newline, which the loop guarantees is there.
  Answer.pop_back();
  if (Answer.rfind("ERROR", 0) == 0) throw std::runtime_error("far end: " + Answer);
  return Answer;
}

void TFarEnd::OpenLine(int Port, bool HardwareFlowControl, bool SoftwareFlowControl) {
  Order("OPEN " + std::to_string(Port) + (HardwareFlowControl ? " crtscts" : "") +
        (SoftwareFlowControl ? " ixon" : ""));
}

void TFarEnd::Send(int Port, const std::string& Bytes) {
  Order("SEND " + std::to_string(Port) + " " + Hex(Bytes));
}

void TFarEnd::Talk(int Port, const std::string& Bytes, int Count, int GapMs) {
  Order("TALK " + std::to_string(Port) + " " + Hex(Bytes) + " " + std::to_string(Count) + " " +
        std::to_string(GapMs));
}

std::string TFarEnd::Receive(int Port, size_t Count, int WaitMs) {
  const std::string Answer = Order("RECV " + std::to_string(Port) + " " + std::to_string(Count) +
                                   " " + std::to_string(WaitMs));
  // The hex follows the first five characters of the answer; an answer of five characters or fewer
  // gives no bytes.
  return FromHex(Answer.size() > 5 ? Answer.substr(5) : std::string());
}

void TFarEnd::Pause(int Port) {
  Order("PAUSE " + std::to_string(Port));
}

void TFarEnd::Resume(int Port) {
  Order("RESUME " + std::to_string(Port));
}

void TFarEnd::HangUp(int Port) {
  Order("HANGUP " + std::to_string(Port));
}

std::string TFarEnd::LineSettings(int Port) {
  // Keeps only what follows the first eight characters of the answer.
  return Order("TERMIOS " + std::to_string(Port)).substr(8);
}

void TFarEnd::Screenshot(const RECT& Rect) {
  Order("SHOT " + std::to_string(Rect.left) + " " + std::to_string(Rect.top) + " " +
        std::to_string(Rect.right - Rect.left) + " " + std::to_string(Rect.bottom - Rect.top));
}

std::string Hex(const std::string& Bytes) {
  std::string Text;
  for (unsigned char Byte : Bytes) {
    // Two digits per byte, high half first: 0xA7 gives "a7".
    Text += HexDigits[Byte >> 4];
    Text += HexDigits[Byte & 15];
  }
  return Text;
}

std::string FromHex(const std::string& Text) {
  std::string Bytes;
  // Takes the text two digits at a time, so "0aff" gives 0x0A and 0xFF, and a lone last digit is
  // dropped.
  for (size_t Index = 0; Index + 1 < Text.size(); Index += 2)
    Bytes += static_cast<char>(std::stoi(Text.substr(Index, 2), nullptr, 16));
  return Bytes;
}
