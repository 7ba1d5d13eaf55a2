/*
 * Implements the GLib-backed queue: post appends work and, when no wake source exists, attaches
 * one idle source that runs the whole batch on its next dispatch. The source holds only a heap
 * weak pointer to the queue, freed by its destroy notify, so a queue destroyed before the source
 * fires is skipped.
 */
#include "main_loop_queue.hpp"

#include <utility>

namespace tessarovine::shell {

namespace {

using WeakQueue = std::weak_ptr<MainLoopQueue>;

void destroy_source(GSource* source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
}

}  // namespace

std::shared_ptr<MainLoopQueue> MainLoopQueue::create(GMainContext* context) {
  return std::shared_ptr<MainLoopQueue>(new MainLoopQueue(context));
}

MainLoopQueue::MainLoopQueue(GMainContext* context)
    : context_(context != nullptr ? g_main_context_ref(context) : nullptr) {}

MainLoopQueue::~MainLoopQueue() {
  destroy_source(wake_);
  if (context_ != nullptr) g_main_context_unref(context_);
}

void MainLoopQueue::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Closed) {
      parked_.push_back(std::move(task));
      return;
    }
    if (state_ == State::Open) {
      queued_.push_back(std::move(task));
      if (wake_ == nullptr) {
        // One source runs everything queued until it fires; it does not keep the queue alive.
        wake_ = g_idle_source_new();
        g_source_set_priority(wake_, G_PRIORITY_DEFAULT);
        g_source_set_callback(wake_, &MainLoopQueue::run_queued, new WeakQueue(weak_from_this()),
                              [](gpointer data) { delete static_cast<WeakQueue*>(data); });
        g_source_attach(wake_, context_);
      }
      return;
    }
  }
  // Discarded: the task is destroyed here, after the lock.
}

gboolean MainLoopQueue::run_queued(gpointer weak_self) {
  const auto self = static_cast<WeakQueue*>(weak_self)->lock();
  // Once the queue is gone, the source ends without running anything.
  if (!self) return G_SOURCE_REMOVE;
  std::deque<Task> batch;
  {
    std::lock_guard lock(self->mutex_);
    if (self->state_ != State::Open) return G_SOURCE_REMOVE;
    // Clearing wake_ before the batch runs lets tasks it posts attach a fresh source instead of
    // sitting in queued_ with nothing to run them.
    g_source_unref(std::exchange(self->wake_, nullptr));
    batch.swap(self->queued_);
  }
  // Tasks run outside the lock, so they may post again.
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void MainLoopQueue::close() {
  std::deque<Task> dropped;
  GSource* wake = nullptr;
  {
    std::lock_guard lock(mutex_);
    // A Discarded queue stays Discarded; only Open moves to Closed.
    if (state_ == State::Open) state_ = State::Closed;
    dropped.swap(queued_);
    wake = std::exchange(wake_, nullptr);
  }
  destroy_source(wake);
}

void MainLoopQueue::discard() {
  close();
  std::vector<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    state_ = State::Discarded;
    dropped.swap(parked_);
  }
}

}  // namespace tessarovine::shell
