/*
 * Runs tasks on worker threads, up to a limit, and starts a new thread only when the idle workers
 * cannot take every queued task. Each worker takes tasks until the pool is stopping and the queue
 * is empty, so the destructor lets queued work finish before joining.
 */
#include "tessarovine/shell/blocking_pool.hpp"

#include <exception>
#include <utility>

namespace tessarovine::shell {

std::string describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception of unknown type";
  }
}

BlockingPool::BlockingPool(std::size_t max_threads,
                           std::function<void(const std::string&)> on_failure)
    : max_threads_(max_threads == 0 ? 1 : max_threads), on_failure_(std::move(on_failure)) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void BlockingPool::spawn(Task task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // Example: with two idle workers and two queued tasks, idle_ >= size, so waking one is enough
  // and no thread starts.
  if (stopping_ || idle_ >= queue_.size() || threads_.size() >= max_threads_) {
    wake_.notify_one();
    return;
  }
  threads_.emplace_back([this] { work(); });
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing is left to run
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      if (on_failure_) on_failure_(describe_current_exception());
    }
    // The task is destroyed before the lock is retaken, so its destructor may call spawn without
    // deadlocking.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace tessarovine::shell
