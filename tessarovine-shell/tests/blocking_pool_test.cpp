/*
 * Tests two threading helpers. The first is a fixed-size pool of blocking workers, which must run
 * tasks at the same time, drain its queue when destroyed and pass a thrown exception's text to its
 * failure callback. The second runs a function on a new thread with a chosen stack size. It
 * returns an expected value: empty on success, or a ThreadError that tells a throw inside the
 * function apart from a thread that could not be created.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "tessarovine/shell/blocking_pool.hpp"
#include "tessarovine/shell/thread.hpp"

#include <pthread.h>

namespace tessarovine::shell {
namespace {

TEST(BlockingPool, TasksRunAtTheSameTime) {
  // Each task waits until all of them have started: a pool that ran them one after another
  // would never finish this.
  constexpr int kTasks = 6;
  std::latch all_started(kTasks);
  std::atomic<int> finished{0};
  {
    // The inner block ends with the pool's destruction, and the check after it expects all six
    // tasks to have finished by then.
    BlockingPool pool(kTasks, {});
    for (int i = 0; i < kTasks; ++i) {
      pool.spawn([&] {
        all_started.arrive_and_wait();
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished.load(), kTasks);
}

TEST(BlockingPool, DestructionRunsEveryQueuedTaskAndSurvivesFailures) {
  std::atomic<int> ran{0};
  std::vector<std::string> failures;
  {
    // One worker forces the twenty counting tasks to queue behind the throwing one, so they only
    // run if the worker survives the throw; the callback receives the exception's what() text.
    BlockingPool pool(1, [&](const std::string& failure) { failures.push_back(failure); });
    pool.spawn([] { throw std::runtime_error("first fails"); });
    for (int i = 0; i < 20; ++i) pool.spawn([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 20);
  EXPECT_THAT(failures, ::testing::ElementsAre("first fails"));
}

TEST(RunOnThreadWithStack, GivesTheThreadTheStackAsked) {
  std::size_t seen = 0;
  const auto result = run_on_thread_with_stack(8 * 1024 * 1024, [&] {
    pthread_attr_t attributes;
    // pthread_getattr_np is a glibc extension that reads the attributes of the running thread,
    // including the stack size it was created with.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &seen);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(seen, std::size_t{8 * 1024 * 1024});
}

TEST(RunOnThreadWithStack, FailureInsideAndThreadThatCannotStartAreTold) {
  const auto failed = run_on_thread_with_stack(1 << 20, [] { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ThreadError::Kind::Failed);
  EXPECT_EQ(failed.error().message, "boom");

  // A stack of 2^62 bytes cannot be allocated, so thread creation itself fails rather than the
  // function.
  const auto impossible = run_on_thread_with_stack(std::size_t{1} << 62, [] {});
  ASSERT_FALSE(impossible.has_value());
  EXPECT_EQ(impossible.error().kind, ThreadError::Kind::CannotCreate);
  // The message is expected to end with the operating system's error number in parentheses.
  EXPECT_THAT(impossible.error().message, ::testing::MatchesRegex(".* \\(os error [0-9]+\\)"));
}

}  // namespace
}  // namespace tessarovine::shell
