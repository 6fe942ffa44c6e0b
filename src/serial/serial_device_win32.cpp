// The serial device on Windows: a COM port opened for overlapped I/O and
// bound to the event loop's I/O completion port. Reads and writes are
// overlapped calls whose completions the loop runs like any other event; the
// device has no thread, no poll and no wait of its own.
//
// Operations under way own the memory the system reads from or writes into,
// and the completion of each one runs through the loop, possibly after Close
// and after the device has gone: a liveness token, renewed at every Close,
// keeps such a late completion from reaching the caller.
#include "serial/serial_device_win32.h"

// Asio first: its Windows Sockets header must come before windows.h.
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/windows/stream_handle.hpp>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "loop/event_loop.h"

namespace {

using TClock = std::chrono::steady_clock;

const char* const DisconnectedText = "the device was disconnected";
const char* const AlreadyOpenText = "the port is already open";

constexpr uint32_t LineBaudRate = 19200;
// A request only: a driver may keep queues of its own sizes without harm.
constexpr DWORD InputQueueBytes = 1026;
constexpr DWORD OutputQueueBytes = 255;

// The system's message for Error, in the user's language, as UTF-8 text.
std::string SystemErrorText(DWORD Error) {
  wchar_t* Buffer = nullptr;
  const DWORD Length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, Error, 0, reinterpret_cast<wchar_t*>(&Buffer), 0, nullptr);
  std::string Text;
  if (Length != 0) {
    const int Size = static_cast<int>(Length);
    const int Bytes = WideCharToMultiByte(CP_UTF8, 0, Buffer, Size, nullptr, 0, nullptr, nullptr);
    if (Bytes > 0) {
      Text.resize(static_cast<size_t>(Bytes));
      if (WideCharToMultiByte(CP_UTF8, 0, Buffer, Size, Text.data(), Bytes, nullptr, nullptr) !=
          Bytes)
        Text.clear();
    }
  }
  LocalFree(Buffer);
  while (!Text.empty() &&
         (Text.back() == '\r' || Text.back() == '\n' || Text.back() == ' ' || Text.back() == '.'))
    Text.pop_back();
  if (Text.empty()) Text = "Error " + std::to_string(Error);
  return Text;
}

std::error_code SystemError(DWORD Code) {
  return {static_cast<int>(Code), asio::error::get_system_category()};
}

// Asio's completions carry a category of its own; other code may hand in the
// standard library's for the same codes.
bool IsSystemError(const std::error_code& Error) {
  return Error.category() == asio::error::get_system_category() ||
         Error.category() == std::system_category();
}

// What the drivers report on a pending or new operation once their device
// has gone: a USB adapter pulled out ends operations as aborted, refused or
// failed, depending on its driver, rather than with one code for it; a
// pseudo-terminal behind Wine's port whose far end closed, as a broken pipe.
bool MeansDisconnected(const std::error_code& Error) {
  if (Error == asio::error::eof) return true;
  if (!IsSystemError(Error)) return false;
  switch (static_cast<DWORD>(Error.value())) {
    case ERROR_OPERATION_ABORTED:
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_HANDLE_EOF:
    case ERROR_BROKEN_PIPE:
      return true;
    default:
      return false;
  }
}

class TWin32SerialDevice final : public TSerialDevice {
 public:
  TWin32SerialDevice(TEventLoop& Loop, std::chrono::milliseconds ReadTimeout)
      : FLoop(Loop), FReadTimeout(ReadTimeout), FStream(Loop.Context()) {}
  ~TWin32SerialDevice() override { Close(); }

  bool Open(int32_t PortNumber) override;
  // Windows names its serial ports by number only.
  bool OpenPath(const std::string& Path) override {
    return Fail(Path + ": Windows opens a serial port by its COM number only");
  }
  bool IsOpen() const override { return FHandle != INVALID_HANDLE_VALUE; }
  void Close() override;

  uint32_t BaudRate() const override { return FLine.BaudRate; }
  bool SetBaudRate(uint32_t BaudRate) override;

  void AsyncRead(uint8_t* Buffer, size_t Size, TIoDone Done) override;
  void AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) override;
  size_t OutputQueued() const override;

  std::string LastErrorText() const override { return FLastErrorText; }
  std::string FailureText(const std::error_code& Error) const override;

 private:
  // The memory of one operation under way: the system fills or drains it
  // until the completion has run, which the caller's buffer cannot be
  // trusted to outlive once the device is closed.
  struct TTransfer {
    std::vector<uint8_t> Bytes;
  };
  using TToken = std::weak_ptr<const bool>;

  bool Fail(std::string Text) {
    FLastErrorText = std::move(Text);
    return false;
  }
  bool FailWithSystemError(const char* Context) {
    return Fail(Context + SystemErrorText(GetLastError()));
  }
  bool Configure(HANDLE Handle);

  void BeginRead();
  // Offset 0: the first read of an AsyncRead; else the second one, into the
  // buffer after the first one's bytes.
  void StartRead(size_t Offset, size_t Count);
  void ReadEnded(size_t Offset, const std::error_code& Error, size_t Count);
  void Deliver(size_t Count);
  // Bytes in the driver's input queue; 0 when it cannot tell.
  size_t InputQueued() const;
  // The driver's queues (ClearCommError); false when it cannot tell.
  bool QueueStatus(COMSTAT& Status) const;
  void BeginWrite(size_t Size);
  void WriteEnded(const std::error_code& Error, size_t Count);
  // Hands Done its outcome through the loop, never inside the call that
  // started the operation; a Close before then silences it.
  void PostDone(TIoDone Done, std::error_code Error);
  static void Finish(TIoDone& Slot, const std::error_code& Error, size_t Count) {
    const TIoDone Done = std::exchange(Slot, nullptr);
    if (Done) Done(Error, Count);
  }

  TEventLoop& FLoop;
  const std::chrono::milliseconds FReadTimeout;
  asio::windows::stream_handle FStream;
  HANDLE FHandle = INVALID_HANDLE_VALUE;  // the stream's, for the communications functions
  DCB FLine{};                            // the settings in force
  std::shared_ptr<const bool> FAlive = std::make_shared<const bool>(true);
  std::string FLastErrorText;

  uint8_t* FReadInto = nullptr;
  size_t FReadSize = 0;
  TIoDone FReadDone;
  std::shared_ptr<TTransfer> FRead;
  TClock::time_point FReadStarted{};

  TIoDone FWriteDone;
  std::shared_ptr<TTransfer> FWrite;
};

bool TWin32SerialDevice::Open(int32_t PortNumber) {
  if (IsOpen()) return Fail(AlreadyOpenText);
  // "\\.\" reaches COM10 and above as well, which the plain name does not.
  const std::string Path = "\\\\.\\COM" + std::to_string(PortNumber);
  // No sharing: the port is ours alone while it is open. Overlapped: the
  // completion port serves only handles opened so.
  const HANDLE Handle = CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) return FailWithSystemError("");
  if (!Configure(Handle)) {
    CloseHandle(Handle);
    return false;
  }
  std::error_code Error;
  FStream.assign(Handle, Error);  // binds it to the loop's completion port
  if (Error) {
    CloseHandle(Handle);  // not the stream's unless the binding succeeded
    return Fail(FailureText(Error));
  }
  FHandle = Handle;
  FLastErrorText.clear();
  return true;
}

bool TWin32SerialDevice::Configure(HANDLE Handle) {
  if (!SetupComm(Handle, InputQueueBytes, OutputQueueBytes)) {
    // A driver that refuses the sizes keeps its own, which serve as well.
  }

  // A read ends as soon as any byte is in, with no quiet gap after it (both
  // MAXDWORD), or after the constant with none: ReadFile's only mode that does
  // not wait for a gap and still does not return at once with nothing.
  // Wine (8.0, which the tests run on) knows no such mode: it ends a read only
  // once the whole count is in, and times it out after the constant plus
  // MAXDWORD ms a byte. A read asks therefore for one byte, and a second one
  // for the bytes that came with it (BeginRead, ReadEnded): on either system
  // both end as soon as their bytes are in.
  // Writes have no time-out; the caller bounds them itself.
  COMMTIMEOUTS Timeouts{};
  Timeouts.ReadIntervalTimeout = MAXDWORD;
  Timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  Timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(
      std::clamp<std::chrono::milliseconds::rep>(FReadTimeout.count(), 1, MAXDWORD - 1));
  if (!SetCommTimeouts(Handle, &Timeouts))
    return FailWithSystemError("the read time-outs were refused: ");

  // A record that could not be read must not be written back.
  DCB Line{};
  Line.DCBlength = sizeof(Line);
  if (!GetCommState(Handle, &Line))
    return FailWithSystemError("the line settings could not be read: ");
  Line.BaudRate = LineBaudRate;
  Line.ByteSize = 8;
  Line.Parity = NOPARITY;
  Line.StopBits = ONESTOPBIT;
  // Byte-transparent: Windows supports binary mode only, which also stops an
  // EOF character from ending the input; no byte is checked for parity,
  // replaced by the error character, dropped as a NUL, or taken out as an
  // XON or XOFF. Hardware flow control and the modem lines stay as found:
  // the far end may rely on them.
  Line.fBinary = TRUE;
  Line.fParity = FALSE;
  Line.fErrorChar = FALSE;
  Line.fNull = FALSE;
  Line.fOutX = FALSE;
  Line.fInX = FALSE;
  // With it on, one framing error would end every later read and write until
  // someone cleared it, and be taken for a device that has gone.
  Line.fAbortOnError = FALSE;
  if (!SetCommState(Handle, &Line)) return FailWithSystemError("the line settings were refused: ");
  FLine = Line;
  return true;
}

void TWin32SerialDevice::Close() {
  // Renewed even on a closed device: an outcome posted for a call on it is
  // silenced too.
  FAlive = std::make_shared<const bool>(true);
  FReadDone = nullptr;
  FWriteDone = nullptr;
  FReadInto = nullptr;
  // The memory now belongs to the completions still to come.
  FRead.reset();
  FWrite.reset();
  if (!IsOpen()) return;
  // Cancelled explicitly: closing alone leaves it to the driver when its
  // pending requests end. Either failure leaves nothing to do: the handle is
  // given up whatever happens, and the aborted completions are silenced.
  std::error_code Ignored;
  FStream.cancel(Ignored);
  FStream.close(Ignored);
  FHandle = INVALID_HANDLE_VALUE;
}

bool TWin32SerialDevice::SetBaudRate(uint32_t BaudRate) {
  if (!IsOpen()) return Fail("the port is not open");
  DCB Line = FLine;
  Line.BaudRate = BaudRate;
  if (!SetCommState(FHandle, &Line)) return FailWithSystemError("the line settings were refused: ");
  FLine = Line;
  return true;
}

void TWin32SerialDevice::AsyncRead(uint8_t* Buffer, size_t Size, TIoDone Done) {
  if (!IsOpen() || Size == 0) {
    PostDone(std::move(Done), IsOpen() ? std::error_code() : asio::error::bad_descriptor);
    return;
  }
  FReadInto = Buffer;
  // One read moves at most a DWORD's count.
  FReadSize = std::min<size_t>(Size, MAXDWORD);
  FReadDone = std::move(Done);
  BeginRead();
}

void TWin32SerialDevice::BeginRead() {
  if (!FRead) FRead = std::make_shared<TTransfer>();
  if (FRead->Bytes.size() < FReadSize) FRead->Bytes.resize(FReadSize);
  StartRead(0, 1);
}

void TWin32SerialDevice::StartRead(size_t Offset, size_t Count) {
  FReadStarted = TClock::now();
  FStream.async_read_some(asio::buffer(FRead->Bytes.data() + Offset, Count),
                          [this, Alive = TToken(FAlive), Keep = FRead, Offset](
                              const std::error_code& Error, size_t Got) {
                            if (!Alive.expired()) ReadEnded(Offset, Error, Got);
                          });
}

void TWin32SerialDevice::ReadEnded(size_t Offset, const std::error_code& Error, size_t Count) {
  // A failure of the second read shows again on the next one; the first
  // one's bytes go now.
  if (Offset > 0) {
    Deliver(Offset + Count);
    return;
  }
  // Bytes that came are the caller's whatever else the completion says; a
  // failure that ended the read shows again on the next one.
  if (Count > 0) {
    const size_t More = std::min(InputQueued(), FReadSize - Count);
    if (More > 0) {
      StartRead(Count, More);
    } else {
      Deliver(Count);
    }
    return;
  }
  // The time-out's constant passed with no byte in. Windows ends the read as
  // a success with nothing, which Asio reports as the end of the stream or as
  // no error, depending on its version; ERROR_TIMEOUT is the status itself.
  // None of that is an end of the line.
  const bool EndedEmpty =
      !Error || Error == asio::error::eof || Error == SystemError(ERROR_TIMEOUT);
  // An empty end long before the constant is no time-out: a driver that ends
  // reads so at once would have the device spin reading again. It is taken
  // for the line's end.
  if (EndedEmpty && TClock::now() - FReadStarted >= FReadTimeout / 2) {
    BeginRead();
    return;
  }
  FReadInto = nullptr;
  Finish(FReadDone, EndedEmpty ? std::error_code(asio::error::eof) : Error, 0);
}

void TWin32SerialDevice::Deliver(size_t Count) {
  std::memcpy(FReadInto, FRead->Bytes.data(), Count);
  FReadInto = nullptr;
  Finish(FReadDone, {}, Count);
}

void TWin32SerialDevice::AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) {
  if (!IsOpen() || Size == 0) {
    PostDone(std::move(Done), IsOpen() ? std::error_code() : asio::error::bad_descriptor);
    return;
  }
  // A copy, which the system reads however long it takes: the caller's
  // bytes may go at Close, before the system is done with them.
  if (!FWrite) FWrite = std::make_shared<TTransfer>();
  const size_t Count = std::min<size_t>(Size, MAXDWORD);
  FWrite->Bytes.assign(Data, Data + Count);
  FWriteDone = std::move(Done);
  BeginWrite(Count);
}

void TWin32SerialDevice::BeginWrite(size_t Size) {
  FStream.async_write_some(
      asio::buffer(FWrite->Bytes.data(), Size),
      [this, Alive = TToken(FAlive), Keep = FWrite](const std::error_code& Error, size_t Count) {
        if (!Alive.expired()) WriteEnded(Error, Count);
      });
}

void TWin32SerialDevice::WriteEnded(const std::error_code& Error, size_t Count) {
  if (Count > 0) {
    Finish(FWriteDone, {}, Count);
    return;
  }
  // With no write time-out a write ends empty only when it failed; a driver
  // that ends one empty all the same would spin if it were written again.
  Finish(FWriteDone, Error ? Error : SystemError(ERROR_WRITE_FAULT), 0);
}

void TWin32SerialDevice::PostDone(TIoDone Done, std::error_code Error) {
  FLoop.Post([Alive = TToken(FAlive), Done = std::move(Done), Error] {
    if (!Alive.expired() && Done) Done(Error, 0);
  });
}

bool TWin32SerialDevice::QueueStatus(COMSTAT& Status) const {
  DWORD Errors = 0;
  // Clears the line's error flags as a side effect; with fAbortOnError off
  // they hold nothing up, so nothing is lost by it.
  return IsOpen() && ClearCommError(FHandle, &Errors, &Status);
}

size_t TWin32SerialDevice::InputQueued() const {
  COMSTAT Status{};
  return QueueStatus(Status) ? Status.cbInQue : 0;
}

size_t TWin32SerialDevice::OutputQueued() const {
  COMSTAT Status{};
  return QueueStatus(Status) ? Status.cbOutQue : 0;
}

std::string TWin32SerialDevice::FailureText(const std::error_code& Error) const {
  if (MeansDisconnected(Error)) return DisconnectedText;
  if (IsSystemError(Error)) return SystemErrorText(static_cast<DWORD>(Error.value()));
  return Error.message();
}

}  // namespace

std::unique_ptr<TSerialDevice> CreateWin32SerialDevice(TEventLoop& Loop,
                                                       std::chrono::milliseconds ReadTimeout) {
  return std::make_unique<TWin32SerialDevice>(Loop, ReadTimeout);
}

std::unique_ptr<TSerialDevice> CreateSerialDevice(TEventLoop& Loop) {
  return CreateWin32SerialDevice(Loop, DefaultReadTimeout);
}
