#pragma once

#include <optional>

#include "sim/kalvet/task.h"

namespace plovet::kalvetsim {

// The first time strictly after `now` at which the task fires, in the same wall-clock terms, or
// nothing for a task that is disabled, has its time trigger off, has no type, or has no run left
// within the next eight years. A stand-in's reckoning: daylight-saving shifts are ignored.
std::optional<LocalDateTime> NextRun(const KalvetTask& task, const LocalDateTime& now);

}  // namespace plovet::kalvetsim
