#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace plovet::net {

// HandlerPool runs jobs that may block for a long time (request handlers) on at most
// `max_threads` threads. A thread is started when a job finds none free, and ends after
// `linger` without work, so a pool that serves nothing holds no thread. Jobs beyond the bound
// wait in order. Any thread may call Submit; Stop and the destructor from a thread not of the pool.
class HandlerPool {
 public:
  HandlerPool(size_t max_threads, Duration linger);
  // Stops: waits for the jobs that run, drops the ones that wait.
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Queues a job. False, with the job dropped, when the pool is stopped or when no thread exists
  // and none could be started (the system refused one).
  // `ahead`: the job waits only behind the jobs queued ahead before it.
  bool Submit(std::function<void()> job, bool ahead = false);
  void Stop();
  // Threads that exist now (for tests and figures).
  size_t threads() const;

 private:
  void Work(uint64_t id);
  void JoinExited(std::unique_lock<std::mutex>& lock);

  const size_t max_threads_;
  const Duration linger_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::map<uint64_t, std::thread> threads_;
  std::vector<std::thread> exited_;
  uint64_t next_id_ = 1;
  size_t free_ = 0;  // threads waiting for a job
  size_t ahead_ = 0;  // the jobs at the front of `jobs_` that were queued ahead
  bool stopped_ = false;
};

}  // namespace plovet::net
