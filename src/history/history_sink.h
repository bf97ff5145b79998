#pragma once

#include "history/event.h"

namespace plovet::history {

// HistorySink takes the events of the service as they happen. Record never fails and never waits
// for the disk: whatever becomes of the event is the sink's business. Safe from any thread.
class HistorySink {
 public:
  virtual ~HistorySink() = default;
  virtual void Record(Event event) = 0;
  // A step has ended: what it recorded should be kept now. Never waits either.
  virtual void Flush() {}
};

}  // namespace plovet::history
