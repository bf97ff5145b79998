/*
 * Maps a PolicyTemp to string literals, which live forever, so the returned view never dangles.
 */
#include "sched/policy_scheduling_client.h"

namespace plovet::sched {

std::string_view String(PolicyTemp temp) {
  switch (temp) {
    case PolicyTemp::Continuous:
      return "Continuous";
    case PolicyTemp::Scheduled:
      return "Scheduled";
  }
  return "Unknown";
}

}  // namespace plovet::sched
