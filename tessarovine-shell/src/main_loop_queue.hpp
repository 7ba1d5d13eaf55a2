#pragma once
// Work for a GLib main loop, run there in call order. Posting is safe from any thread at any
// time: before the loop runs, while it runs, after it has ended and after the queue's owner is
// gone. Work that can no longer run is dropped, never leaked:
// - close(), once the loop has ended, drops what is queued;
// - work posted after close() is kept until discard(), which the owner calls on the main thread
//   once no other thread of its own posts any more, so work holding main-thread objects is
//   destroyed on the main thread;
// - after discard() a post drops its work at once, on the posting thread.
// Work is destroyed outside the queue's lock, so its destructor may post again.

#include <glib.h>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "tessarovine/shell/task.hpp"

namespace tessarovine::shell {

class MainLoopQueue : public std::enable_shared_from_this<MainLoopQueue> {
 public:
  // Work runs on the thread that iterates `context` (null: the default main context).
  [[nodiscard]] static std::shared_ptr<MainLoopQueue> create(GMainContext* context = nullptr);
  ~MainLoopQueue();
  MainLoopQueue(const MainLoopQueue&) = delete;
  MainLoopQueue& operator=(const MainLoopQueue&) = delete;

  // Any thread.
  void post(Task task);
  // Main thread, after the loop has ended: nothing queued or posted from now on runs.
  void close();
  // Main thread: close(), then drops the work posted since.
  void discard();

 private:
  enum class State { Open, Closed, Discarded };
  explicit MainLoopQueue(GMainContext* context);
  static gboolean run_queued(gpointer weak_self);

  GMainContext* context_;
  std::mutex mutex_;
  State state_ = State::Open;
  std::deque<Task> queued_;
  std::vector<Task> parked_;
  // The idle source that will run queued_, while one is attached.
  GSource* wake_ = nullptr;
};

}  // namespace tessarovine::shell
