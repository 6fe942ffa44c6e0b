// Base of the toolkit's components and the shape of their event handlers.
#pragma once

#include <functional>

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// An event handler takes the object that raised the event. Handlers are bound
// to their owner with a lambda, so an empty function means "no handler".
using TNotifyEvent = std::function<void(TObject* Sender)>;
