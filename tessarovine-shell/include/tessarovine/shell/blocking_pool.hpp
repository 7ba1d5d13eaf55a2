#pragma once
// A pool of threads for long, blocking work (file copies, network calls). Threads are started on
// demand up to a bound and reused while idle; a task never waits for another to finish unless
// the bound is reached.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessarovine/shell/task.hpp"

namespace tessarovine::shell {

class BlockingPool {
 public:
  // `on_failure` receives the description of an exception that escaped a task (on the task's
  // thread); the pool goes on.
  explicit BlockingPool(std::size_t max_threads,
                        std::function<void(const std::string&)> on_failure);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  // Runs every task already spawned to its end, then joins the threads.
  ~BlockingPool();

  // Callable from any thread.
  void spawn(Task task);

 private:
  void work();

  std::size_t max_threads_;
  std::function<void(const std::string&)> on_failure_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// The text of an exception in flight: its what() for a std::exception, else a fixed text.
[[nodiscard]] std::string describe_current_exception();

}  // namespace tessarovine::shell
