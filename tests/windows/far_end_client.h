// The Windows side of the Wine tests' far end: orders to the script that
// plays the device under test on pseudo-terminals mapped as COM ports
// (run_wine_tests.py, far_end.py), sent over the control port it names in
// GNSS_FAR_END_PORT.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class TFarEnd {
 public:
  TFarEnd();
  ~TFarEnd();
  TFarEnd(const TFarEnd&) = delete;
  TFarEnd& operator=(const TFarEnd&) = delete;

  // Makes COM Port, a fresh line whose far end is raw (and, when asked, has
  // hardware flow control on, a setting the program must leave as found, or
  // XON/XOFF, which it must turn off).
  void OpenLine(int Port, bool HardwareFlowControl = false, bool SoftwareFlowControl = false);
  void Send(int Port, const std::string& Bytes);
  // Sends Bytes Count times, GapMs apart, while the test goes on.
  void Talk(int Port, const std::string& Bytes, int Count, int GapMs);
  // What the program wrote to COM Port: Count bytes, or fewer when WaitMs
  // passed first.
  std::string Receive(int Port, size_t Count, int WaitMs);
  void Pause(int Port);  // stops taking in what the program writes
  void Resume(int Port);
  void HangUp(int Port);  // the far end closes its end of the line
  // "baud databits parity stopbits crtscts ixon" of the line as it is now.
  std::string LineSettings(int Port);
  void Screenshot(const RECT& Rect);

 private:
  std::string Order(const std::string& Text);
  HANDLE FControl = INVALID_HANDLE_VALUE;
};

std::string Hex(const std::string& Bytes);
std::string FromHex(const std::string& Text);
