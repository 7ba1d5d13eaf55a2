// format_code on the headless backend: which tool ids format, what they reply, and which runs
// reach the store.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "tessarovine/core/store.hpp"

namespace tessarovine::app {
namespace {

constexpr std::int64_t kNow = 1'767'225'600;

std::string json_string(std::string_view text) {
  std::string out;
  platform::json::append_string(out, text);
  return out;
}

class FormatCode : public ::testing::Test {
 protected:
  FormatCode() {
    program_.test_env.env.set_system_now(
        std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
  }

  std::optional<shell::Reply> format(std::string_view tool_id, std::string_view source) {
    return program_.app.invoke(
        "format_code",
        fmt::format(R"({{"toolId":{},"source":{}}})", json_string(tool_id), json_string(source)));
  }

  std::map<std::string, core::UsageCounter> usage() {
    std::lock_guard lock(program_.shell->store.mutex);
    return program_.shell->store.value.usage;
  }

  testing::ProgramUnderTest program_;
};

TEST_F(FormatCode, DaxFormatsAndRecordsARun) {
  EXPECT_EQ(format("dax", "sum(Sales[Amount])"),
            (shell::Reply{
                true, R"({"formatted":"SUM ( Sales[Amount] )\r\n","changed":true,"ad":null})"}));
  EXPECT_EQ(usage(), (std::map<std::string, core::UsageCounter>{{"dax", {1, kNow}}}));
  const auto saved = core::load_state(program_.test_env.env);
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  EXPECT_EQ((*saved)->usage.at("dax"), (core::UsageCounter{1, kNow}));
}

TEST_F(FormatCode, DeclinedAndEmptySourcesComeBackUnchangedAndStillCount) {
  const std::string declined = "SUM( -- c\n-x)";
  EXPECT_EQ(format("dax", declined),
            (shell::Reply{true, fmt::format(R"({{"formatted":{},"changed":false,"ad":null}})",
                                            json_string(declined))}));
  EXPECT_EQ(format("dax", ""),
            (shell::Reply{true, R"({"formatted":"","changed":false,"ad":null})"}));
  EXPECT_EQ(usage().at("dax").runs, 2u);
}

TEST_F(FormatCode, OtherToolIdsAreRejectedAndRecordNothing) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"DAX", "unknown tool: DAX"},         {"Dax", "unknown tool: Dax"},
      {" dax", "unknown tool:  dax"},       {"pbix-audit", "unknown tool: pbix-audit"},
      {"m", "m-formatter-not-implemented"}, {"sql", "sql-formatter-not-implemented"},
  };
  for (const auto& [tool_id, text] : cases) {
    EXPECT_EQ(format(tool_id, "sum(x)"), (shell::Reply{false, json_string(text)})) << tool_id;
  }
  EXPECT_TRUE(usage().empty());
  EXPECT_FALSE(std::filesystem::exists(program_.test_env.state_file()));
}

TEST_F(FormatCode, ArgumentsAreReadInOrder) {
  EXPECT_EQ(program_.app.invoke("format_code", R"({"source":7})"),
            (shell::Reply{false, json_string("invalid args `toolId` for command `format_code`: "
                                             "command format_code missing required key toolId")}));
  EXPECT_EQ(program_.app.invoke("format_code", R"({"toolId":"dax","source":null})"),
            (shell::Reply{false, json_string("invalid args `source` for command `format_code`: "
                                             "invalid type: null, expected a string")}));
  EXPECT_TRUE(usage().empty());
}

}  // namespace
}  // namespace tessarovine::app
