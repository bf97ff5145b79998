#include "net/handler_pool.h"

#include <system_error>

namespace plovet::net {

HandlerPool::HandlerPool(size_t max_threads, Duration linger)
    : max_threads_(max_threads == 0 ? 1 : max_threads), linger_(linger) {}

HandlerPool::~HandlerPool() { Stop(); }

bool HandlerPool::Submit(std::function<void()> job, bool ahead) {
  std::unique_lock lock(mu_);
  if (stopped_) return false;
  JoinExited(lock);
  if (free_ <= jobs_.size() && threads_.size() < max_threads_) {
    uint64_t id = next_id_++;
    try {
      threads_.emplace(id, std::thread([this, id] { Work(id); }));
    } catch (const std::system_error&) {
      // No thread now: a thread that exists takes the job in turn; with none, it is refused.
      if (threads_.empty()) return false;
    }
  }
  // Ahead of the ones that wait, after those queued ahead before it.
  if (ahead) {
    jobs_.insert(jobs_.begin() + static_cast<std::ptrdiff_t>(ahead_), std::move(job));
    ++ahead_;
  } else {
    jobs_.push_back(std::move(job));
  }
  cv_.notify_one();
  return true;
}

void HandlerPool::Work(uint64_t id) {
  std::unique_lock lock(mu_);
  for (;;) {
    ++free_;
    bool has_job = cv_.wait_for(lock, linger_, [this] { return stopped_ || !jobs_.empty(); });
    --free_;
    if (stopped_ || !has_job) break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    if (ahead_ > 0) --ahead_;
    lock.unlock();
    job();
    job = nullptr;  // what the job holds is released before the thread waits again
    lock.lock();
  }
  if (stopped_) return;  // Stop joins it
  auto it = threads_.find(id);
  exited_.push_back(std::move(it->second));
  threads_.erase(it);
}

void HandlerPool::JoinExited(std::unique_lock<std::mutex>& lock) {
  if (exited_.empty()) return;
  std::vector<std::thread> done = std::move(exited_);
  exited_.clear();
  lock.unlock();
  for (auto& t : done) t.join();
  lock.lock();
}

void HandlerPool::Stop() {
  std::map<uint64_t, std::thread> running;
  std::vector<std::thread> exited;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped = std::move(jobs_);
    jobs_.clear();
    running = std::move(threads_);
    threads_.clear();
    exited = std::move(exited_);
    exited_.clear();
    cv_.notify_all();
  }
  // Joined after the lock is released: a worker needs it to finish, and joining under it would
  // deadlock.
  for (auto& [id, t] : running) t.join();
  for (auto& t : exited) t.join();
}

size_t HandlerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

}  // namespace plovet::net
