// The audit worker's own decisions, without a file: the destination argument, the space margin,
// the status sentence and the progress throttle.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "tessarovine/app/audit.hpp"
#include "tessarovine/platform/testing/env_wrapper.hpp"

namespace tessarovine::app {
namespace {

using std::chrono::milliseconds;

// Checks the audit worker's pure decisions with gtest. Destination parsing accepts only the two
// exact wire spellings, and free space adds kFreeSpaceMargin but clamps at the uint64 maximum. The
// status sentence gains a download clause when the file needs hydration, and the progress relay is
// throttled by a fake steady clock. ThrottleRun owns an EnvWrapper whose steady time is set before
// each report and records every emitted event with its offset from start. The JSON cases fix key
// order, quote escaping and null for an empty optional.
TEST(AuditDestination, OnlyTheExactWireTextsAreKnown) {
  EXPECT_EQ(parse_destination("downloads"), Destination::Downloads);
  EXPECT_EQ(parse_destination("same-folder"), Destination::SameFolder);
  for (const std::string_view text :
       {"Downloads", "same_folder", " downloads", "", "SAME-FOLDER"}) {
    EXPECT_EQ(parse_destination(text).error(),
              fmt::format("unknown variant `{}`, expected `downloads` or `same-folder`", text));
  }
}

TEST(AuditFreeSpace, MarginIsAddedAndSaturates) {
  // Zero bytes yields the bare margin, 67,108,864 bytes (64 MiB).
  EXPECT_EQ(required_free_space(0), 67'108'864u);
  EXPECT_EQ(required_free_space(100), 67'108'964u);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Exactly reaching the maximum still fits; one byte more, below, would overflow and instead
  // clamps to kMax.
  EXPECT_EQ(required_free_space(kMax - kFreeSpaceMargin), kMax);
  EXPECT_EQ(required_free_space(kMax - kFreeSpaceMargin + 1), kMax);
  EXPECT_EQ(required_free_space(kMax), kMax);
}

TEST(AuditStatus, SentenceSaysWhetherTheFileIsDownloadedFirst) {
  EXPECT_EQ(copy_status_sentence("Sales.pbix", false),
            "Copying Sales.pbix locally so your original is never modified.");
  EXPECT_EQ(copy_status_sentence("Sales.pbix", true),
            "Sales.pbix is stored online in OneDrive. Downloading it and copying it locally so "
            "your original is never modified. This can take a few minutes on a large model.");
}

struct ThrottleRun {
  platform::testing::EnvWrapper env{platform::Env::system()};
  std::vector<std::pair<milliseconds, CopyProgress>> emitted;
  std::chrono::steady_clock::time_point start{std::chrono::hours(1000)};

  // The clock is set before relay() builds a relay, because the relay's interval counts from its
  // creation time.
  ThrottleRun() { env.set_steady_now(start); }
  CopyProgressRelay relay() {
    return CopyProgressRelay(env, [this](const CopyProgress& p) {
      // duration_cast truncates, so each event's offset is recorded in whole milliseconds.
      emitted.emplace_back(std::chrono::duration_cast<milliseconds>(env.steady_now() - start), p);
    });
  }
  void at(CopyProgressRelay& relay, milliseconds t, std::uint64_t copied, std::uint64_t total) {
    env.set_steady_now(start + t);
    relay(copied, total);
  }
};

TEST(AuditProgress, BetweenFirstAndLastOneEventPer120Milliseconds) {
  ThrottleRun run;
  auto relay = run.relay();
  run.at(relay, milliseconds(0), 0, 500);
  // Only 50 ms after the first event, so it is dropped.
  run.at(relay, milliseconds(50), 100, 500);
  run.at(relay, milliseconds(130), 200, 500);
  // 70 ms after the 130 ms event, so it is dropped.
  run.at(relay, milliseconds(200), 300, 500);
  run.at(relay, milliseconds(260), 500, 500);
  using P = std::pair<milliseconds, CopyProgress>;
  EXPECT_THAT(run.emitted,
              ::testing::ElementsAre(P{milliseconds(0), {0, 500}}, P{milliseconds(130), {200, 500}},
                                     P{milliseconds(260), {500, 500}}));
}

TEST(AuditProgress, IntervalIsMeasuredFromTheLastEventInWholeMilliseconds) {
  ThrottleRun run;
  auto relay = run.relay();
  // No first report at 0: the clock started with the relay.
  run.env.set_steady_now(run.start + std::chrono::microseconds(119'999));
  // 119,999 µs truncates to 119 whole ms, short of 120, so it is dropped.
  relay(10, 100);
  run.env.set_steady_now(run.start + milliseconds(120));
  relay(20, 100);
  run.env.set_steady_now(run.start + milliseconds(239));
  // 119 ms after the 120 ms event, so it is dropped.
  relay(30, 100);
  relay(0, 0);  // an empty source's only report passes whatever the clock says
  run.env.set_steady_now(run.start + milliseconds(358));
  // 238 ms after the 120 ms event but only 119 after the 239 ms one, so it is dropped.
  relay(40, 100);
  run.env.set_steady_now(run.start + milliseconds(359));
  relay(50, 100);
  using P = std::pair<milliseconds, CopyProgress>;
  EXPECT_THAT(run.emitted,
              ::testing::ElementsAre(P{milliseconds(120), {20, 100}}, P{milliseconds(239), {0, 0}},
                                     P{milliseconds(359), {50, 100}}));
}

TEST(AuditReplyJson, ProgressAndPlanKeysInOrderWithNull) {
  // The uint64 maximum prints as its full integer digits.
  EXPECT_EQ(to_json(CopyProgress{5, 18446744073709551615u}),
            R"({"copied":5,"total":18446744073709551615})");
  EXPECT_EQ(
      to_json(CopyPlan{"/a/\"b\".pbix", "\"b\".pbix", "/d/c.pbix", "/d", 7, true, std::nullopt}),
      R"({"source_path":"/a/\"b\".pbix","source_name":"\"b\".pbix","copy_path":"/d/c.pbix",)"
      R"("copy_dir":"/d","source_bytes":7,"needs_hydration":true,"redirected":null})");
}

}  // namespace
}  // namespace tessarovine::app
