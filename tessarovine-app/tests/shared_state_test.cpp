// The shared state's locks: a value reached only through with_lock, and a lock whose holder
// failed poisoned for every later taker, on any thread.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_test_support.hpp"
#include "tessarovine/app/shared_state.hpp"

namespace tessarovine::app {
namespace {

// with_lock hands the value to the function by reference and returns what the function returns; on
// a const Guarded the function sees a const value.
TEST(Guarded, WithLockChangesTheValueAndGivesWhatItsFunctionGives) {
  Guarded<std::vector<int>> numbers("numbers", {1, 2});
  numbers.with_lock([](std::vector<int>& v) { v.push_back(3); });
  EXPECT_EQ(numbers.with_lock([](const std::vector<int>& v) { return v.size(); }), 3u);
  const auto& read_only = numbers;
  EXPECT_EQ(read_only.with_lock([](const std::vector<int>& v) { return v; }),
            (std::vector<int>{1, 2, 3}));
}

// 8 threads each add 2000 under the lock; the jthreads join when the inner block ends, so the
// total must be exactly 16000.
TEST(Guarded, ChangesFromManyThreadsAreNeverLost) {
  Guarded<int> count("count", 0);
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&count] {
        for (int i = 0; i < kEach; ++i) count.with_lock([](int& n) { ++n; });
      });
    }
  }
  EXPECT_EQ(count.with_lock([](int n) { return n; }), kThreads * kEach);
}

// The throwing function leaves the value half changed. Every later with_lock, from this thread or
// another, throws PoisonedLock naming the lock instead of running its function, so ran stays 0.
TEST(Guarded, HolderThatFailsPoisonsTheLockForEveryLaterTakerOnAnyThread) {
  Guarded<std::string> page("last_report", "first");
  EXPECT_THROW(page.with_lock([](std::string& text) {
    text = "half";
    throw std::runtime_error("out of memory");
  }),
               std::runtime_error);

  int ran = 0;
  const auto take = [&] {
    try {
      page.with_lock([&](const std::string&) { ++ran; });
    } catch (const PoisonedLock& poisoned) {
      return std::string(poisoned.what());
    }
    return std::string("not poisoned");
  };
  const std::string expected =
      "the last_report lock is poisoned: a thread failed while it held the lock";
  EXPECT_EQ(take(), expected);
  EXPECT_EQ(std::async(std::launch::async, take).get(), expected);
  EXPECT_EQ(take(), expected);
  EXPECT_EQ(ran, 0);
}

// save goes through the store's lock, so after a throw inside with_lock it throws PoisonedLock
// before opening the state file for writing. The file keeps the fresh state the first save wrote,
// and the open count stays unchanged.
TEST(SharedState, SaveOfAPoisonedStoreFailsAndWritesNothing) {
  testing::TestEnv test;
  SharedState state(test.env, std::nullopt, core::fresh_state(), true);
  state.save();
  const auto written = test.env.calls(platform::testing::EnvCall::OpenWriteTruncate);
  EXPECT_THROW(state.store.with_lock([](core::AppState& stored) {
    core::record_tool_run(stored, "dax", 1700000000);
    throw std::bad_alloc();
  }),
               std::bad_alloc);
  EXPECT_THROW(state.save(), PoisonedLock);
  EXPECT_EQ(test.env.calls(platform::testing::EnvCall::OpenWriteTruncate), written);
  const auto loaded = core::load_state(test.env);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, std::optional(core::fresh_state()));
}

}  // namespace
}  // namespace tessarovine::app
