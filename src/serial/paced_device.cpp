/*
 * Each write first waits on the loop timer until the pace allows its first byte, then hands the
 * inner device only the bytes due by then. The pace learns each accepted count, and FCompleting
 * tells it whether a new write continues the previous burst.
 */
#include "serial/paced_device.h"

TPacedDevice::TPacedDevice(TEventLoop& Loop, std::unique_ptr<TSerialDevice> Inner)
    : FLoop(Loop), FInner(std::move(Inner)), FWait(Loop) {}

TPacedDevice::~TPacedDevice() = default;

void TPacedDevice::Close() {
  // Stopping the wait first keeps a due write from reaching the closed inner device.
  FWait.Stop();
  FInner->Close();
}

void TPacedDevice::AsyncWrite(const uint8_t* Data, size_t Size, TIoDone Done) {
  // Read at each write, so a rate change between writes paces the next one.
  FPace.SetBaudRate(FInner->BaudRate());
  const TLoopTime Due = FPace.Begin(FLoop.Now(), FCompleting);
  FWait.StartAt(Due, [this, Data, Size, Done = std::move(Done)]() mutable {
    WriteDue(Data, Size, std::move(Done));
  });
}

void TPacedDevice::WriteDue(const uint8_t* Data, size_t Size, TIoDone Done) {
  const size_t Count = FPace.Due(FLoop.Now(), Size);
  Inner().AsyncWrite(Data, Count,
                     [this, Done = std::move(Done)](const std::error_code& Error, size_t Written) {
                       FPace.HandedOn(Written);
                       // The owner may close and destroy this device from within Done.
                       const std::weak_ptr<char> Alive = FAlive;
                       FCompleting = true;
                       Done(Error, Written);
                       // If Done destroyed this device, FAlive went with it, and the member is
                       // left untouched.
                       if (!Alive.expired()) FCompleting = false;
                     });
}
