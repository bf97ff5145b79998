// Schedule documents and the units' schedule answers. Whatever was read (also from a document
// with skipped members) writes out to JSON that reads back to the same documents without error;
// the checks run on anything read; version 2 items are bytes of the answer.
#include "fuzz/fuzz_support.h"
#include "sched/schedule_document.h"
#include "sched/universal_schedule.h"
#include "sched/validation.h"

using namespace plovet;
using plovet::fuzz::Require;

namespace {

void CheckWritesBack(const std::vector<sched::Schedule>& schedules) {
  auto written = sched::MarshalSchedules(schedules);
  if (!written) return;  // a weekday number that has no name cannot be written
  std::vector<sched::Schedule> again;
  Require(!sched::UnmarshalSchedules(*written, again), "written schedules read back without error");
  Require(again == schedules, "written schedules read back the same");
  auto rewritten = sched::MarshalSchedules(again);
  Require(rewritten.has_value() && *rewritten == *written, "writing schedules is stable");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::AsText(data, size);

  std::vector<sched::Schedule> list;
  (void)sched::UnmarshalSchedules(text, list);
  CheckWritesBack(list);
  (void)sched::validateGetSchedulesResponse(list);

  sched::Schedule one;
  (void)sched::UnmarshalSchedule(text, one);
  CheckWritesBack({one});
  (void)sched::validation::validateSchedule(one);

  auto answer = sched::ReadUniversalSchedule(text);
  if (!answer) {
    Require(!answer.error().message().empty(), "a rejected answer has an error text");
    return 0;
  }
  Require(answer->Value.empty() || text.find(answer->Value) != std::string_view::npos,
          "the schedules value is bytes of the answer");
  (void)answer->GetV1();
  if (auto items = answer->GetV2()) {
    for (const auto& item : *items) {
      Require(answer->Value.find(item) != std::string::npos, "a version 2 item is bytes of the answer");
    }
  }
  return 0;
}
