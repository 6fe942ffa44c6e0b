// The serial device on Windows: the Windows communications functions on a
// handle opened for overlapped I/O, one read record with an event and one
// write record without.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "serial/serial_device.h"

namespace {

BYTE ParityCode(TParity Parity) {
  switch (Parity) {
    case TParity::Odd:
      return ODDPARITY;
    case TParity::Even:
      return EVENPARITY;
    case TParity::Mark:
      return MARKPARITY;
    case TParity::Space:
      return SPACEPARITY;
    case TParity::None:
      break;
  }
  return NOPARITY;
}

TParity ParityOf(BYTE Code) {
  switch (Code) {
    case ODDPARITY:
      return TParity::Odd;
    case EVENPARITY:
      return TParity::Even;
    case MARKPARITY:
      return TParity::Mark;
    case SPACEPARITY:
      return TParity::Space;
    default:
      return TParity::None;
  }
}

BYTE StopBitsCode(TStopBits StopBits) {
  switch (StopBits) {
    case TStopBits::OneAndHalf:
      return ONE5STOPBITS;
    case TStopBits::Two:
      return TWOSTOPBITS;
    case TStopBits::One:
      break;
  }
  return ONESTOPBIT;
}

TStopBits StopBitsOf(BYTE Code) {
  switch (Code) {
    case ONE5STOPBITS:
      return TStopBits::OneAndHalf;
    case TWOSTOPBITS:
      return TStopBits::Two;
    default:
      return TStopBits::One;
  }
}

// The system's message for Error, in the user's language, as UTF-8 text.
std::string SystemErrorText(DWORD Error) {
  wchar_t* Buffer = nullptr;
  const DWORD Length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, Error, 0, reinterpret_cast<wchar_t*>(&Buffer), 0, nullptr);
  std::string Text;
  if (Length != 0) {
    const int Size = static_cast<int>(Length);
    Text.resize(static_cast<size_t>(
        WideCharToMultiByte(CP_UTF8, 0, Buffer, Size, nullptr, 0, nullptr, nullptr)));
    WideCharToMultiByte(CP_UTF8, 0, Buffer, Size, Text.data(), static_cast<int>(Text.size()),
                        nullptr, nullptr);
  }
  LocalFree(Buffer);
  while (!Text.empty() &&
         (Text.back() == '\r' || Text.back() == '\n' || Text.back() == ' ' || Text.back() == '.'))
    Text.pop_back();
  if (Text.empty()) Text = "Error " + std::to_string(Error);
  return Text;
}

class TWin32SerialDevice final : public TSerialDevice {
 public:
  // A pending read writes into its caller's buffer until it has ended: it is
  // cancelled and waited for, as Close does, before anything goes.
  ~TWin32SerialDevice() override {
    Close();
    EndReadWait();
    if (FReadOverlapped.hEvent != nullptr) CloseHandle(FReadOverlapped.hEvent);
  }

  bool Open(int32_t PortNumber) override {
    if (IsOpen()) {
      FLastError = ERROR_BUSY;
      return false;
    }
    const std::string Path = "\\\\.\\COM" + std::to_string(PortNumber);
    FHandle = CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (FHandle == INVALID_HANDLE_VALUE) {
      FLastError = GetLastError();
      return false;
    }
    // Every device reads with an event of its own, made by its first Open and
    // kept for later ones: Close waits on it for a cancelled read to end.
    if (FReadOverlapped.hEvent == nullptr) {
      const HANDLE Event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      if (Event == nullptr) {
        FLastError = GetLastError();
        CloseHandle(FHandle);
        FHandle = INVALID_HANDLE_VALUE;
        return false;
      }
      FReadOverlapped.hEvent = Event;
    }
    const HANDLE Event = FReadOverlapped.hEvent;
    FReadOverlapped = OVERLAPPED{};
    FReadOverlapped.hEvent = Event;
    FWriteOverlapped = OVERLAPPED{};
    FReadPending = false;
    return true;
  }

  bool IsOpen() const override { return FHandle != nullptr && FHandle != INVALID_HANDLE_VALUE; }

  void Close() override {
    if (!IsOpen()) return;
    EndReadWait();
    // Closing the handle alone ends a pending read only some time later, and
    // its completion would then land in the record and buffer that the next
    // connection reads into. Cancel it and wait for the cancellation first.
    if (FReadPending) {
      CancelIoEx(FHandle, &FReadOverlapped);
      WaitForSingleObject(FReadOverlapped.hEvent, CancelWaitMs);
      FReadPending = false;
    }
    CancelBackgroundWrite();
    CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
  }

  bool SetupQueues(uint32_t InputBytes, uint32_t OutputBytes) override {
    return Succeeded(SetupComm(FHandle, InputBytes, OutputBytes));
  }

  bool SetTimeouts(const TCommTimeouts& Timeouts) override {
    COMMTIMEOUTS Native{};
    Native.ReadIntervalTimeout = Timeouts.ReadIntervalTimeout;
    Native.ReadTotalTimeoutMultiplier = Timeouts.ReadTotalTimeoutMultiplier;
    Native.ReadTotalTimeoutConstant = Timeouts.ReadTotalTimeoutConstant;
    Native.WriteTotalTimeoutMultiplier = Timeouts.WriteTotalTimeoutMultiplier;
    Native.WriteTotalTimeoutConstant = Timeouts.WriteTotalTimeoutConstant;
    return Succeeded(SetCommTimeouts(FHandle, &Native));
  }

  bool GetState(TLineSettings& Settings) override {
    DCB Native{};
    Native.DCBlength = sizeof(Native);
    if (!Succeeded(GetCommState(FHandle, &Native))) return false;
    Settings.BaudRate = Native.BaudRate;
    Settings.ByteSize = Native.ByteSize;
    Settings.Parity = ParityOf(Native.Parity);
    Settings.StopBits = StopBitsOf(Native.StopBits);
    Settings.Native.resize(sizeof(Native));
    std::memcpy(Settings.Native.data(), &Native, sizeof(Native));
    return true;
  }

  bool SetState(const TLineSettings& Settings) override {
    DCB Native{};
    Native.DCBlength = sizeof(Native);
    if (Settings.Native.size() == sizeof(Native))
      std::memcpy(&Native, Settings.Native.data(), sizeof(Native));
    Native.BaudRate = Settings.BaudRate;
    Native.ByteSize = Settings.ByteSize;
    Native.Parity = ParityCode(Settings.Parity);
    Native.StopBits = StopBitsCode(Settings.StopBits);
    return Succeeded(SetCommState(FHandle, &Native));
  }

  void PrepareReading() override {}  // each Open sets up the read record and its event

  TIoStatus Read(uint8_t* Buffer, uint32_t Size, uint32_t& BytesRead) override {
    DWORD Count = 0;
    if (ReadFile(FHandle, Buffer, Size, &Count, &FReadOverlapped)) {
      BytesRead = Count;
      return TIoStatus::Completed;
    }
    const DWORD Error = GetLastError();
    if (Error == ERROR_IO_PENDING) {
      FReadPending = true;
      return TIoStatus::Pending;
    }
    FLastError = Error;
    return TIoStatus::Failed;
  }

  TIoStatus ReadResult(uint32_t& BytesRead) override {
    DWORD Count = 0;
    if (GetOverlappedResult(FHandle, &FReadOverlapped, &Count, FALSE)) {
      FReadPending = false;
      BytesRead = Count;
      return TIoStatus::Completed;
    }
    const DWORD Error = GetLastError();
    // Anything but "not yet" means no read is pending any more: the device
    // went away, or its far end hung up.
    if (Error == ERROR_IO_INCOMPLETE || Error == ERROR_IO_PENDING) return TIoStatus::Pending;
    FReadPending = false;
    // A read that its time-out ended is no failure: it completed with what had
    // come (Wine ends one so while a write goes on in the background).
    if (Error == ERROR_TIMEOUT) {
      BytesRead = Count;
      return TIoStatus::Completed;
    }
    FLastError = Error;
    return TIoStatus::Failed;
  }

  // A wait of the system's thread pool on the read's event, which the system
  // sets when the read ends (and which is set already when it has ended).
  bool NotifyWhenReadEnds(std::function<void()> Notify) override {
    EndReadWait();
    if (!FReadPending) return false;
    FNotify = std::move(Notify);
    if (!RegisterWaitForSingleObject(&FReadWait, FReadOverlapped.hEvent, ReadEnded, this, INFINITE,
                                     WT_EXECUTEONLYONCE | WT_EXECUTEINWAITTHREAD)) {
      FReadWait = nullptr;
      FNotify = nullptr;
      return false;
    }
    return true;
  }

  uint32_t Write(const uint8_t* Data, uint32_t Count, std::chrono::milliseconds Bound) override {
    if (Bound.count() <= 0) return WriteInBackground(Data, Count);
    if (FBackgroundWrite) {
      FLastError = ERROR_BUSY;  // one write at a time
      return 0;
    }
    if (!WriteFile(FHandle, Data, Count, nullptr, &FWriteOverlapped)) {
      const DWORD Error = GetLastError();
      if (Error != ERROR_IO_PENDING) {
        // Not started: the record still holds the outcome of the last write.
        FLastError = Error;
        return 0;
      }
    }
    // When the bound passes, a thread of the system's pool cancels the write;
    // the wait below then ends with the bytes that did go out.
    HANDLE Watchdog = nullptr;
    CreateTimerQueueTimer(&Watchdog, nullptr, CancelWrite, this, static_cast<DWORD>(Bound.count()),
                          0, WT_EXECUTEONLYONCE | WT_EXECUTEINTIMERTHREAD);
    const DWORD Written = WaitForWrite();
    if (Watchdog != nullptr) DeleteTimerQueueTimer(nullptr, Watchdog, INVALID_HANDLE_VALUE);
    return Written;
  }

  std::string LastErrorText() const override { return SystemErrorText(FLastError); }

 private:
  // Keeps the system's reason when Result tells of a failure.
  bool Succeeded(BOOL Result) {
    if (Result) return true;
    FLastError = GetLastError();
    return false;
  }

  // A write that is not to wait goes on in the background, on a copy of the
  // bytes: the line takes them as it moves, and the caller, who passes the
  // same bytes again, hears of them once the write has completed.
  uint32_t WriteInBackground(const uint8_t* Data, uint32_t Count) {
    if (!FBackgroundWrite) {
      FBackgroundData.assign(Data, Data + Count);
      if (!WriteFile(FHandle, FBackgroundData.data(), Count, nullptr, &FWriteOverlapped)) {
        const DWORD Error = GetLastError();
        if (Error != ERROR_IO_PENDING) {
          FLastError = Error;
          return 0;
        }
      }
      FBackgroundWrite = true;
    }
    if (!HasOverlappedIoCompleted(&FWriteOverlapped)) return 0;
    FBackgroundWrite = false;
    DWORD Written = 0;
    GetOverlappedResult(FHandle, &FWriteOverlapped, &Written, FALSE);
    return Written;
  }

  // The record has no event, so the wait is on the port handle, which the
  // pending read may signal as well: wait again until the write itself has
  // completed.
  DWORD WaitForWrite() {
    DWORD Written = 0;
    do {
      GetOverlappedResult(FHandle, &FWriteOverlapped, &Written, TRUE);
    } while (!HasOverlappedIoCompleted(&FWriteOverlapped));
    return Written;
  }

  // The system must be done with the record and the bytes before they go.
  void CancelBackgroundWrite() {
    if (!FBackgroundWrite) return;
    CancelWrite(this, FALSE);
    WaitForWrite();
    FBackgroundWrite = false;
  }

  static VOID CALLBACK ReadEnded(PVOID Context, BOOLEAN) {
    static_cast<TWin32SerialDevice*>(Context)->FNotify();
  }

  // Waits until a callback under way has returned: none comes afterwards.
  void EndReadWait() {
    if (FReadWait == nullptr) return;
    UnregisterWaitEx(FReadWait, INVALID_HANDLE_VALUE);
    FReadWait = nullptr;
    FNotify = nullptr;
  }

  static VOID CALLBACK CancelWrite(PVOID Context, BOOLEAN) {
    auto* Device = static_cast<TWin32SerialDevice*>(Context);
    CancelIoEx(Device->FHandle, &Device->FWriteOverlapped);
  }

  // A cancelled read completes within moments; the bound only keeps a broken
  // driver from holding the window thread.
  static constexpr DWORD CancelWaitMs = 1000;

  HANDLE FHandle = nullptr;
  bool FReadPending = false;
  HANDLE FReadWait = nullptr;     // the wait for the pending read's end
  std::function<void()> FNotify;  // told, on the wait's thread, when it ends
  OVERLAPPED FReadOverlapped{};
  OVERLAPPED FWriteOverlapped{};
  bool FBackgroundWrite = false;
  std::vector<uint8_t> FBackgroundData;
  DWORD FLastError = ERROR_SUCCESS;
};

}  // namespace

std::unique_ptr<TSerialDevice> CreateSerialDevice() {
  return std::make_unique<TWin32SerialDevice>();
}
