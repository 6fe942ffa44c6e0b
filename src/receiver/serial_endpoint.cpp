/*
 * Puts a TCom port behind the endpoint interface. The constructor registers the endpoint as the
 * port's event sink and observer, and the destructor undoes both. Port events pass on to the
 * receiver's events, each skipped while none are set. Port notices pass on to every observer with
 * an empty client name, which stands for the single far end. Open picks the call by target kind
 * and sets the baud rate only after the port has opened.
 */
#include "receiver/serial_endpoint.h"

TSerialEndpoint::TSerialEndpoint(std::unique_ptr<TCom> Com, TTarget Target, uint32_t BaudRate)
    : FCom(std::move(Com)), FTarget(std::move(Target)), FBaudRate(BaudRate) {
  FCom->SetEvents(this);
  FCom->AddObserver(this);
}

TSerialEndpoint::~TSerialEndpoint() {
  FCom->RemoveObserver(this);
  FCom->SetEvents(nullptr);
}

std::string TSerialEndpoint::Name() const {
  // Target 11 is named "COM11"; a path target is named by the path itself.
  if (const auto* Number = std::get_if<int32_t>(&FTarget)) return "COM" + std::to_string(*Number);
  return std::get<std::string>(FTarget);
}

bool TSerialEndpoint::Open() {
  const bool Opened = std::holds_alternative<int32_t>(FTarget)
                          ? FCom->Open(std::get<int32_t>(FTarget))
                          : FCom->OpenPath(std::get<std::string>(FTarget));
  // This runs on every successful open, reopens after a loss included, so the line's rate is
  // always applied anew.
  if (Opened) FCom->SetBaudRate(FBaudRate);
  return Opened;
}

// A message the port queued is followed by its word that the queue has run
// dry; one it dropped (stalled output) by nothing the stream may wait for.
bool TSerialEndpoint::SendMessage(const std::string& Bytes) {
  return FCom->Send(Bytes, true);
}

void TSerialEndpoint::ComLine(std::string Line) {
  // Every line is attributed to TheFarEnd, since a port has no other client to answer.
  if (FEvents != nullptr) FEvents->OnLine(TheFarEnd, std::move(Line));
}

void TSerialEndpoint::ComLost(const std::string& Reason) {
  if (FEvents != nullptr) FEvents->OnLost(Reason);
}

void TSerialEndpoint::ComOutputStalled() {
  if (FEvents != nullptr) FEvents->OnOutputStalled();
}

void TSerialEndpoint::ComOutputResumed(uint32_t Dropped) {
  if (FEvents != nullptr) FEvents->OnOutputResumed(Dropped);
}

void TSerialEndpoint::ComOutputIdle() {
  if (FEvents != nullptr) FEvents->OnOutputIdle();
}

void TSerialEndpoint::PortOpened(const std::string& Port) {
  for (TEndpointObserver* Observer : Observers()) Observer->Opened(Port);
}

void TSerialEndpoint::PortClosed() {
  for (TEndpointObserver* Observer : Observers()) Observer->Closed();
}

void TSerialEndpoint::PortLost(const std::string& Reason) {
  for (TEndpointObserver* Observer : Observers()) Observer->Lost(Reason);
}

void TSerialEndpoint::Written(const std::string& Text, uint32_t Written, bool Dropped) {
  for (TEndpointObserver* Observer : Observers()) Observer->Written({}, Text, Written, Dropped);
}

void TSerialEndpoint::Received(std::string_view Bytes) {
  for (TEndpointObserver* Observer : Observers()) Observer->Received({}, Bytes);
}
