#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "app_test_support.hpp"
#include "tessarovine/app/startup.hpp"
#include "tessarovine/version.hpp"

namespace tessarovine::app {
namespace {

using ::testing::ElementsAre;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Started {
  std::shared_ptr<SharedState> state;
  std::vector<std::string> lines;
};

Started start(platform::Env& env) {
  Started started;
  started.state =
      prepare_state(env, [&](std::string_view line) { started.lines.emplace_back(line); });
  return started;
}

constexpr std::string_view kNoDownloads = "a local app folder (Downloads could not be resolved)";

TEST(EndpointFromEnv, TrimsWhiteSpaceAndTreatsBlankAsNone) {
  testing::TestEnv test;
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"\xE3\x80\x80\xC2\xA0", std::nullopt},  // ideographic and no-break space only
      {" https://a.example/x \t", "https://a.example/x"},
      {"\xE2\x80\x83https://a.example/x\xE2\x80\xA8", "https://a.example/x"},
      {"not a url at all", "not a url at all"},
      {"https://a.example/\xC3\xA9", "https://a.example/\xC3\xA9"},
      {"https://a.example/\xFF", std::nullopt},  // not valid UTF-8
  };
  for (const auto& [value, expected] : cases) {
    test.env.set_env("TESSAROVINE_API_URL", value);
    EXPECT_EQ(endpoint_from_env(test.env), expected) << value.value_or("<unset>");
  }
}

TEST(Startup, LineNamesTransportAndDownloads) {
  EXPECT_EQ(startup_line("sample", "/home/u/Downloads"),
            fmt::format("Tessarovine {} starting: frontend=real, analysis=sample, model audit is "
                        "free and unlimited, working copies default to /home/u/Downloads",
                        tessarovine::kVersion));
}

TEST(Startup, FreshMachineWritesTheStoreSilently) {
  testing::TestEnv test;
  test.env.set_env("TESSAROVINE_API_URL", " https://svc.example ");
  const auto started = start(test.env);
  EXPECT_THAT(started.lines,
              ElementsAre(startup_line("live", (test.dir.path() / "Downloads").string())));
  EXPECT_TRUE(started.state->persist_store);
  EXPECT_EQ(started.state->analysis_endpoint, "https://svc.example");
  EXPECT_EQ(started.state->report_seq.load(), 0u);
  EXPECT_FALSE(started.state->last_report.with_lock(
      [](const std::optional<std::string>& latest) { return latest.has_value(); }));
  EXPECT_TRUE(std::filesystem::exists(test.state_file()));
}

TEST(Startup, ReadableStoreIsLeftInOrBroughtToItsWrittenForm) {
  core::AppState state = core::fresh_state();
  core::record_tool_run(state, "dax", 1700000000);
  state.ads.dismissed_epoch["promo"] = 5;
  const std::string written = core::serialize_state(state);
  const std::pair<std::string, bool> cases[] = {
      {written, false},
      {"\xEF\xBB\xBF" + written, true},
      {R"({"version":1,"extra":[1],"usage":{"dax":{"runs":1,"last_run_epoch":1700000000}},)"
       R"("ads":{"last_shown_epoch":{},"dismissed_epoch":{"promo":5},"shown_in_session":{}}})",
       true},
  };
  for (const auto& [before, rewritten] : cases) {
    testing::TestEnv test;
    write_file(test.state_file(), before);
    const auto started = start(test.env);
    EXPECT_EQ(started.lines.size(), 1u) << before;
    EXPECT_EQ(started.state->store.with_lock([](const core::AppState& s) { return s; }), state)
        << before;
    EXPECT_EQ(read_file(test.state_file()), written) << before;
    EXPECT_EQ(test.env.calls(platform::testing::EnvCall::Rename), rewritten ? 1u : 0u) << before;
  }
}

TEST(Startup, NoDataFolderRunsInMemoryAndNeverSaves) {
  testing::TestEnv test;
  test.env.set_env("LOCALAPPDATA", std::nullopt);
  test.env.set_env("XDG_DATA_HOME", std::nullopt);
  test.env.set_env("HOME", std::nullopt);
  test.env.set_downloads_folder(std::nullopt);
  const auto started = start(test.env);
  EXPECT_THAT(started.lines,
              ElementsAre("tessarovine: local store unreadable (could not resolve a local data "
                          "directory); running on in-memory state, so usage will not persist past "
                          "this launch",
                          startup_line("sample", kNoDownloads)));
  EXPECT_FALSE(started.state->persist_store);
  const auto writes = test.env.calls(platform::testing::EnvCall::OpenWriteTruncate);
  started.state->save();
  EXPECT_EQ(test.env.calls(platform::testing::EnvCall::OpenWriteTruncate), writes);
}

TEST(Startup, UnreadableStoreIsReportedAndLeftByteForByte) {
  testing::TestEnv test;
  write_file(test.state_file(), "{");
  const auto started = start(test.env);
  ASSERT_EQ(started.lines.size(), 2u);
  EXPECT_THAT(started.lines[0],
              ::testing::StartsWith("tessarovine: local store unreadable (json: "));
  EXPECT_THAT(started.lines[0],
              ::testing::EndsWith("); running on in-memory state, so usage will not persist past "
                                  "this launch"));
  started.state->store.with_lock(
      [](core::AppState& s) { core::record_tool_run(s, "dax", 1700000000); });
  started.state->save();
  EXPECT_EQ(read_file(test.state_file()), "{");
}

TEST(ShellSave, FailureIsPrintedAndGoesNoFurther) {
  testing::TestEnv test;
  // A file stands where the store's folder belongs.
  write_file(test.dir.path() / "Tessarovine", "in the way");
  SharedState state(test.env, std::nullopt, core::fresh_state(), true);
  ::testing::internal::CaptureStderr();
  state.save();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, ::testing::StartsWith("tessarovine: store save failed: io: "));
  EXPECT_THAT(printed, ::testing::EndsWith(")\n"));
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

TEST(ShellSave, WritesTheStateRecordedLast) {
  testing::TestEnv test;
  SharedState state(test.env, std::nullopt, core::fresh_state(), true);
  state.store.with_lock([](core::AppState& s) { core::record_tool_run(s, "dax", 1700000000); });
  state.save();
  const auto loaded = core::load_state(test.env);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->usage.at("dax").runs, 1u);
}

}  // namespace
}  // namespace tessarovine::app
