// format_code on the headless backend: which tool ids format, what they reply, which runs reach
// the store, and how the store is saved after a press.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "app_test_support.hpp"
#include "tessarovine/core/store.hpp"

namespace tessarovine::app {
namespace {

constexpr std::int64_t kNow = 1'767'225'600;

using testing::rejected;

// The dispatcher on its own headless app, which the test may end early: ending it runs every
// save already handed to the blocking pool to its end, so the store file can then be read.
class FormatCode : public ::testing::Test {
 protected:
  FormatCode()
      : shell_(
            std::make_shared<SharedState>(test_env_.env, std::nullopt, core::fresh_state(), true)) {
    test_env_.env.set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    app_.emplace(shell::Builder()
                     .invoke_handler(command_handler(shell_))
                     .build_headless(build_context({}, false)));
  }

  std::optional<shell::Reply> format(std::string_view tool_id, std::string_view source) {
    std::string args;
    platform::json::ObjectWriter object(args);
    object.string("toolId", tool_id);
    object.string("source", source);
    object.close();
    return app_->invoke("format_code", args);
  }

  std::map<std::string, core::UsageCounter> usage() {
    return shell_->store.with_lock([](const core::AppState& stored) { return stored.usage; });
  }

  // Ends the app, and with it every save in flight; then gives the store as saved.
  std::optional<core::AppState> saved_store() {
    app_.reset();
    auto loaded = core::load_state(test_env_.env);
    return loaded && loaded->has_value() ? std::optional(**loaded) : std::nullopt;
  }

  testing::TestEnv test_env_;
  std::shared_ptr<SharedState> shell_;
  std::optional<shell::HeadlessApp> app_;
};

shell::Reply reply(std::string_view formatted, bool changed,
                   std::optional<std::string> declined = std::nullopt) {
  std::string json;
  platform::json::ObjectWriter w(json);
  w.string("formatted", formatted);
  w.boolean("changed", changed);
  w.key("ad") += "null";
  platform::json::append_optional_string(w.key("declined"), declined);
  w.close();
  return shell::Reply{true, json};
}

TEST_F(FormatCode, DaxFormatsAndRecordsARun) {
  EXPECT_EQ(
      format("dax", "sum(Sales[Amount])"),
      (shell::Reply{
          true,
          R"({"formatted":"SUM ( Sales[Amount] )\r\n","changed":true,"ad":null,"declined":null})"}));
  EXPECT_EQ(usage(), (std::map<std::string, core::UsageCounter>{{"dax", {1, kNow}}}));
  const auto saved = saved_store();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->usage.at("dax"), (core::UsageCounter{1, kNow}));
}

TEST_F(FormatCode, ReplyMembersComeInOrderWithDeclinedLast) {
  for (const char* source : {"1+2", "SUM("}) {
    const auto answer = format("dax", source);
    ASSERT_TRUE(answer.has_value() && answer->ok) << source;
    const auto parsed = platform::json::parse(answer->json);
    ASSERT_TRUE(parsed.has_value() && parsed->is_object()) << answer->json;
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed->as_object()) keys.push_back(key);
    EXPECT_THAT(keys, ::testing::ElementsAre("formatted", "changed", "ad", "declined")) << source;
  }
}

TEST_F(FormatCode, DeclinedSourceComesBackUnchangedWithWhyAndWhereAndStillCounts) {
  EXPECT_EQ(format("dax", "SUM("), reply("SUM(", false, "unclosed '(' at line 1, column 4"));
  const std::string comment = "SUM( -- c\n-x)";
  EXPECT_EQ(format("dax", comment),
            reply(comment, false, "a comment that cannot be placed at line 1, column 6"));
  const std::string empty_argument = "RANKX(ALL('T'), [m], , DESC)";
  EXPECT_EQ(format("dax", empty_argument),
            reply(empty_argument, false, "unexpected ',' at line 1, column 22"));
  EXPECT_EQ(usage().at("dax").runs, 3u);
  const auto saved = saved_store();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->usage.at("dax").runs, 3u);
}

TEST_F(FormatCode, ChangedReadsEveryCrLfAsLf) {
  // What a text box hands back after showing the output: its lines end in LF alone.
  const std::string output =
      "CALCULATE (\r\n"
      "    SUM ( Orders[Amount] ),\r\n"
      "    FILTER (\r\n"
      "        ALL ( Orders ),\r\n"
      "        Orders[Year] = 2024 && Orders[Region] = \"North\" && Orders[Channel] = "
      "\"Online\"\r\n"
      "    )\r\n"
      ")\r\n";
  std::string with_lf = output;
  std::erase(with_lf, '\r');
  EXPECT_EQ(format("dax", with_lf), reply(output, false));
  EXPECT_EQ(format("dax", output), reply(output, false));
  // Without its last line end, or with a carriage return that ends no line, the text changes.
  const std::string unended = with_lf.substr(0, with_lf.size() - 1);
  EXPECT_EQ(format("dax", unended), reply(output, true));
  const std::string lone_cr = "1 + 2\r";
  EXPECT_EQ(format("dax", lone_cr), reply("1 + 2\r\n", true));
  EXPECT_EQ(format("dax", ""), reply("", false));
  EXPECT_EQ(usage().at("dax").runs, 5u);
}

TEST_F(FormatCode, APressNeverWaitsOnTheDiskAndEverySaveWritesTheStateAsItRuns) {
  // Saves take turns, so when one reaches its sync the one before it has landed: the hook notes
  // the runs of every landed save. The first save stops at its sync until the test lets it go on.
  std::mutex landed_mutex;
  std::vector<std::uint64_t> landed;
  std::promise<void> first_save_writing;
  std::promise<void> let_it_go_on;
  std::shared_future<void> go_on = let_it_go_on.get_future().share();
  test_env_.env.on_call([&, go_on](platform::testing::EnvCall call, std::size_t count) {
    if (call != platform::testing::EnvCall::Sync) return;
    if (count == 1) {
      first_save_writing.set_value();
      (void)go_on.wait_for(std::chrono::seconds(30));
      return;
    }
    const auto state = core::load_state(test_env_.env);
    std::lock_guard lock(landed_mutex);
    landed.push_back(state && *state ? (*state)->usage.at("dax").runs : 0);
  });
  struct Release {
    std::promise<void>& promise;
    ~Release() { promise.set_value(); }
  };
  std::optional<Release> release(std::in_place, let_it_go_on);

  ASSERT_EQ(format("dax", "1+2"), reply("1 + 2\r\n", true));
  EXPECT_EQ(usage().at("dax").runs, 1u);
  ASSERT_EQ(first_save_writing.get_future().wait_for(std::chrono::seconds(30)),
            std::future_status::ready);

  // While that save is held, presses are answered and their runs are in memory at once.
  EXPECT_EQ(format("dax", "SUM("), reply("SUM(", false, "unclosed '(' at line 1, column 4"));
  test_env_.env.set_system_now(
      std::chrono::system_clock::time_point(std::chrono::seconds(kNow + 9)));
  EXPECT_EQ(format("dax", "1 + 2\n"), reply("1 + 2\r\n", false));
  EXPECT_EQ(usage().at("dax"), (core::UsageCounter{3, kNow + 9}));
  EXPECT_FALSE(std::filesystem::exists(test_env_.state_file()));

  release.reset();
  const auto saved = saved_store();
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->usage.at("dax"), (core::UsageCounter{3, kNow + 9}));
  // The held save wrote the one run it saw; each later one the state as it stood when it ran,
  // never older than the save before it.
  landed.push_back(saved->usage.at("dax").runs);
  EXPECT_THAT(landed, ::testing::ElementsAre(1u, 3u, 3u));
}

TEST_F(FormatCode, OtherToolIdsAreRejectedAndRecordNothing) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"DAX", "unknown tool: DAX"},         {"Dax", "unknown tool: Dax"},
      {" dax", "unknown tool:  dax"},       {"pbix-audit", "unknown tool: pbix-audit"},
      {"m", "m-formatter-not-implemented"}, {"sql", "sql-formatter-not-implemented"},
  };
  for (const auto& [tool_id, text] : cases) {
    EXPECT_EQ(format(tool_id, "sum(x)"), rejected(text)) << tool_id;
  }
  EXPECT_TRUE(usage().empty());
  EXPECT_EQ(saved_store(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(test_env_.state_file()));
}

TEST_F(FormatCode, ArgumentsAreReadInOrder) {
  EXPECT_EQ(app_->invoke("format_code", R"({"source":7})"),
            rejected("invalid args `toolId` for command `format_code`: "
                     "command format_code missing required key toolId"));
  EXPECT_EQ(app_->invoke("format_code", R"({"toolId":"dax","source":null})"),
            rejected("invalid args `source` for command `format_code`: "
                     "invalid type: null, expected a string"));
  EXPECT_TRUE(usage().empty());
}

}  // namespace
}  // namespace tessarovine::app
