#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "loop/queue.h"
#include "loop/stop_signal.h"

namespace plovet::loop {

// Select waits on several sources at once (queues, ticker queues, stop signals) and runs the
// handler of one that is ready. When several are ready it chooses among them at random: no
// source has priority. The handler runs on the calling thread after the value is taken.
// A Select is built once and waited on repeatedly by one thread.
class Select {
 public:
  // Picks an index in [0, n) among n ready cases.
  using Chooser = std::function<std::size_t(std::size_t n)>;
  static Chooser RandomChooser();

  explicit Select(Chooser choose = RandomChooser()) : choose_(std::move(choose)) {}
  Select(const Select&) = delete;
  Select& operator=(const Select&) = delete;

  // `handler` gets the taken value, or nothing when it takes no argument.
  template <class T, class F>
  Select& On(Queue<T>& queue, F handler) {
    cases_.push_back(std::make_unique<QueueCase<T, F>>(queue, std::move(handler)));
    return *this;
  }
  // Ready once stopped, and from then on every time.
  Select& On(StopSignal& stop, std::function<void()> handler);

  // Waits until a source is ready, takes from it and runs its handler; returns the case's
  // index in the order of On.
  std::size_t Wait();
  // The same without waiting: nothing when no source is ready.
  std::optional<std::size_t> Poll();

 private:
  class Case {
   public:
    virtual ~Case() = default;
    virtual Selectable& Source() = 0;
    virtual bool TryTake() = 0;
    virtual void Run() = 0;
  };

  template <class T, class F>
  class QueueCase final : public Case {
   public:
    QueueCase(Queue<T>& queue, F handler) : queue_(queue), handler_(std::move(handler)) {}
    Selectable& Source() override { return queue_; }
    bool TryTake() override {
      taken_ = queue_.TryTake();
      return taken_.has_value();
    }
    void Run() override {
      T value = std::move(*taken_);
      taken_.reset();
      if constexpr (std::is_invocable_v<F&, T>) {
        handler_(std::move(value));
      } else {
        handler_();
      }
    }

   private:
    Queue<T>& queue_;
    F handler_;
    std::optional<T> taken_;
  };

  class StopCase;

  std::optional<std::size_t> TakeOne();

  Chooser choose_;
  std::vector<std::unique_ptr<Case>> cases_;
};

}  // namespace plovet::loop
