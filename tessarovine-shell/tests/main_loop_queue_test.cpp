// The main loop's queue: work runs there in call order, and work that can no longer run is
// destroyed, never leaked or run late, on the main thread while its owner lives.

#include "main_loop_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tessarovine::shell {
namespace {

using ::testing::ElementsAre;

// Records on which thread a piece of work was destroyed.
struct Witness {
  explicit Witness(std::vector<std::thread::id>& where) : where_(&where) {}
  Witness(Witness&& other) noexcept : where_(std::exchange(other.where_, nullptr)) {}
  ~Witness() {
    if (where_ != nullptr) where_->push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id>* where_;
};

// A loop of the test's own, iterated by the test's thread.
struct Loop {
  Loop() : context(g_main_context_new()), queue(MainLoopQueue::create(context)) {}
  ~Loop() {
    queue.reset();
    g_main_context_unref(context);
  }
  void run_pending() const {
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
  GMainContext* context;
  std::shared_ptr<MainLoopQueue> queue;
};

void post_from_another_thread(MainLoopQueue& queue, Task task) {
  std::thread([&queue, task = std::move(task)]() mutable { queue.post(std::move(task)); }).join();
}

TEST(MainLoopQueue, RunsWorkOnTheLoopInCallOrder) {
  Loop loop;
  std::vector<std::string> ran;
  loop.queue->post([&] { ran.push_back("a"); });
  post_from_another_thread(*loop.queue, [&] { ran.push_back("b"); });
  loop.queue->post([&] {
    ran.push_back("c");
    loop.queue->post([&] { ran.push_back("posted while running"); });
  });
  EXPECT_THAT(ran, ::testing::IsEmpty());
  loop.run_pending();
  EXPECT_THAT(ran, ElementsAre("a", "b", "c", "posted while running"));
}

TEST(MainLoopQueue, WorkThatCanNoLongerRunIsDestroyedOnTheMainThread) {
  Loop loop;
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::thread::id> destroyed;
  bool ran = false;
  loop.queue->post([&ran, w = Witness(destroyed)] { ran = true; });
  loop.queue->close();
  EXPECT_THAT(destroyed, ElementsAre(main_thread));

  // Posted from an audit's thread after the loop ended: kept until discard, then destroyed here.
  post_from_another_thread(*loop.queue, [&ran, w = Witness(destroyed)] { ran = true; });
  EXPECT_EQ(destroyed.size(), 1u);
  loop.run_pending();
  loop.queue->discard();
  EXPECT_THAT(destroyed, ElementsAre(main_thread, main_thread));

  // After discard, work is destroyed at once where it was posted.
  std::thread::id poster;
  std::thread([&] {
    poster = std::this_thread::get_id();
    loop.queue->post([&ran, w = Witness(destroyed)] { ran = true; });
  }).join();
  EXPECT_THAT(destroyed, ElementsAre(main_thread, main_thread, poster));
  loop.run_pending();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(g_main_context_pending(loop.context));
}

TEST(MainLoopQueue, DroppedWorkMayPostFromItsDestructor) {
  Loop loop;
  std::vector<std::thread::id> destroyed;
  struct PostsWhenDestroyed {
    MainLoopQueue* queue;
    std::vector<std::thread::id>* destroyed;
    PostsWhenDestroyed(MainLoopQueue* q, std::vector<std::thread::id>* d)
        : queue(q), destroyed(d) {}
    PostsWhenDestroyed(PostsWhenDestroyed&& other) noexcept
        : queue(std::exchange(other.queue, nullptr)), destroyed(other.destroyed) {}
    ~PostsWhenDestroyed() {
      if (queue != nullptr) queue->post([w = Witness(*destroyed)] {});
    }
  };
  loop.queue->post([p = PostsWhenDestroyed(loop.queue.get(), &destroyed)] {});
  loop.queue->close();
  EXPECT_TRUE(destroyed.empty());
  loop.queue->post([p = PostsWhenDestroyed(loop.queue.get(), &destroyed)] {});
  loop.queue->discard();
  EXPECT_EQ(destroyed.size(), 2u);
}

TEST(MainLoopQueue, QueueGoneBeforeTheLoopRanLeavesNothingBehind) {
  Loop loop;
  std::vector<std::thread::id> destroyed;
  bool ran = false;
  auto poster = [queue = std::weak_ptr(loop.queue)](Task task) {
    if (auto q = queue.lock()) q->post(std::move(task));
  };
  poster([&ran, w = Witness(destroyed)] { ran = true; });
  loop.queue.reset();
  EXPECT_EQ(destroyed.size(), 1u);
  loop.run_pending();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(g_main_context_pending(loop.context));
}

}  // namespace
}  // namespace tessarovine::shell
