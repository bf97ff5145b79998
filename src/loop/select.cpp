#include "loop/select.h"

#include <random>

#include "loop/waiter.h"

namespace plovet::loop {

class Select::StopCase final : public Case {
 public:
  StopCase(StopSignal& stop, std::function<void()> handler) : stop_(stop), handler_(std::move(handler)) {}
  Selectable& Source() override { return stop_; }
  bool TryTake() override { return stop_.Stopped(); }
  void Run() override { handler_(); }

 private:
  StopSignal& stop_;
  std::function<void()> handler_;
};

Select::Chooser Select::RandomChooser() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(*engine); };
}

Select& Select::On(StopSignal& stop, std::function<void()> handler) {
  cases_.push_back(std::make_unique<StopCase>(stop, std::move(handler)));
  return *this;
}

// Another taker may empty a ready source between the look and the take; then the next ready
// source is tried.
std::optional<std::size_t> Select::TakeOne() {
  std::vector<std::size_t> ready;
  for (std::size_t i = 0; i < cases_.size(); ++i) {
    if (cases_[i]->Source().Ready()) ready.push_back(i);
  }
  while (!ready.empty()) {
    std::size_t pick = choose_(ready.size());
    if (pick >= ready.size()) pick = ready.size() - 1;
    const std::size_t index = ready[pick];
    if (cases_[index]->TryTake()) return index;
    ready.erase(ready.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  return std::nullopt;
}

std::optional<std::size_t> Select::Poll() {
  std::optional<std::size_t> index = TakeOne();
  if (index) cases_[*index]->Run();
  return index;
}

std::size_t Select::Wait() {
  std::optional<std::size_t> index = TakeOne();
  if (!index) {
    Waiter waiter;
    for (auto& c : cases_) c->Source().AddWaiter(&waiter);
    // Look again after registering: a source that became ready in between has notified the
    // waiter or is seen here.
    while (!(index = TakeOne())) waiter.WaitAndReset();
    for (auto& c : cases_) c->Source().RemoveWaiter(&waiter);
  }
  cases_[*index]->Run();
  return *index;
}

}  // namespace plovet::loop
