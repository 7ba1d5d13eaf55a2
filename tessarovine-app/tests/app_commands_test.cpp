// The dispatcher and the simple commands on the shell's headless backend: every reply and
// rejection as the page receives it.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "tessarovine/core/tools.hpp"
#include "tessarovine/version.hpp"

namespace tessarovine::app {
namespace {

using ::testing::Optional;
using testing::rejected;

// Tests drive the program on its headless backend through ProgramUnderTest: each command is
// invoked by name with optional JSON arguments, and the optional reply is matched either as
// accepted JSON built by ok or as a rejection message. The tests cover app_status, list_tools,
// pbix_cancel and pbix_pick_file, exact matching of command names, and how handlers fail when a
// lock is poisoned.
shell::Reply ok(std::string json) { return shell::Reply{true, std::move(json)}; }

TEST(AppCommands, AppStatusWithoutServiceIsSample) {
  testing::ProgramUnderTest program;
  // With no override, the expected downloads folder is the Downloads subfolder of the test
  // environment's directory.
  const std::string downloads = (program.test_env.dir.path() / "Downloads").string();
  EXPECT_THAT(
      program.app.invoke("app_status"),
      Optional(ok(fmt::format(
          R"({{"product":"Tessarovine","version":"{}","frontend_embed":"real",)"
          R"("analysis_transport":"sample","analysis_endpoint":null,"downloads_dir":"{}"}})",
          tessarovine::kVersion, downloads))));
}

TEST(AppCommands, AppStatusWithServiceIsLiveAndUnresolvedDownloadsIsNull) {
  // The quotes in the endpoint must come back escaped inside the JSON string.
  testing::ProgramUnderTest program("https://audit.example/api?x=\"1\"");
  program.test_env.env.set_downloads_folder(std::nullopt);
  // Arguments that app_status does not use are accepted and ignored.
  EXPECT_THAT(
      program.app.invoke("app_status", R"({"ignored":true})"),
      Optional(ok(fmt::format(R"({{"product":"Tessarovine","version":"{}","frontend_embed":"real",)"
                              R"("analysis_transport":"live",)"
                              R"("analysis_endpoint":"https://audit.example/api?x=\"1\"",)"
                              R"("downloads_dir":null}})",
                              tessarovine::kVersion))));
}

// Changing the folder between two calls must change the reply, so the value is read on each call
// rather than cached.
TEST(AppCommands, DownloadsFolderIsAskedAfreshAtEveryCall) {
  testing::ProgramUnderTest program;
  program.test_env.env.set_downloads_folder("/srv/first");
  EXPECT_THAT(program.app.invoke("app_status")->json,
              ::testing::HasSubstr(R"("downloads_dir":"/srv/first")"));
  program.test_env.env.set_downloads_folder("/srv/second");
  EXPECT_THAT(program.app.invoke("app_status")->json,
              ::testing::HasSubstr(R"("downloads_dir":"/srv/second")"));
}

TEST(AppCommands, ListToolsIsTheCatalogue) {
  testing::ProgramUnderTest program;
  const auto reply = program.app.invoke("list_tools");
  EXPECT_THAT(reply, Optional(ok(core::catalogue_json(core::tool_catalogue()))));
  const auto tools = platform::json::parse(reply->json);
  ASSERT_TRUE(tools.has_value());
  // The catalogue holds six tools, and pbix-audit comes first.
  ASSERT_EQ(tools->as_array().size(), 6u);
  EXPECT_EQ(tools->as_array()[0].find("id")->as_string(), "pbix-audit");
}

TEST(AppCommands, CancelSetsTheFlagsOfTheRunningAuditsOnlyAndRepliesNull) {
  testing::ProgramUnderTest program;
  RunningAudits& running = program.state->running_audits;
  // With no audit running a cancel reaches nothing, not even the next audit.
  EXPECT_THAT(program.app.invoke("pbix_cancel"), Optional(ok("null")));
  const CancelFlag first = running.started();
  const CancelFlag second = running.started();
  EXPECT_FALSE(first->load());
  // Finishing the second audit removes it from the running set before the cancel, so its flag
  // stays clear.
  running.finished(second);
  EXPECT_THAT(program.app.invoke("pbix_cancel"), Optional(ok("null")));
  EXPECT_TRUE(first->load());
  EXPECT_FALSE(second->load());
  running.finished(first);
  // An audit started after the cancel gets a fresh, clear flag.
  EXPECT_FALSE(running.started()->load());
}

TEST(AppCommands, PickFileRepliesThePathOrNullOnCancel) {
  testing::ProgramUnderTest program;
  // The quotes in the chosen path must be escaped in the JSON string reply.
  program.app.set_file_dialog_answer("/home/u/Sales \"Q1\".PBIX");
  EXPECT_THAT(program.app.invoke("pbix_pick_file"), Optional(ok(R"("/home/u/Sales \"Q1\".PBIX")")));
  program.app.set_file_dialog_answer(std::nullopt);
  EXPECT_THAT(program.app.invoke("pbix_pick_file"), Optional(ok("null")));
  const std::vector<shell::FileFilter> filters{{"Power BI files", {"*.pbix", "*.pbit"}},
                                               {"All files", {"*.*"}}};
  // The dialog is shown once per call, including the cancelled one, and both times with the same
  // filters.
  EXPECT_THAT(program.app.file_dialogs_shown(), ::testing::ElementsAre(filters, filters));
}

TEST(AppCommands, NamesAreComparedExactly) {
  testing::ProgramUnderTest program;
  const CancelFlag running = program.state->running_audits.started();
  // These names vary only by case, surrounding whitespace, a truncated prefix, a hyphen in place
  // of an underscore, or emptiness, and each one is rejected with the name quoted verbatim.
  for (const char* name : {"App_status", "app_status ", " app_status", "app", "APP_STATUS",
                           "list_tools\n", "pbix_pick", "pbix-cancel", ""}) {
    EXPECT_THAT(program.app.invoke(name),
                Optional(rejected(fmt::format("Command {} not found", name))))
        << name;
  }
  // A rejected name that resembles pbix_cancel must not cancel the running audit.
  EXPECT_FALSE(running->load());
}

// A lock that a failed holder poisoned fails the main-thread handler that takes it next: the
// command is rejected and the report request answered 500, each as an internal error, while the
// program goes on.
TEST(AppCommands, PoisonedLockFailsTheMainThreadHandlerAsAnInternalError) {
  const auto fail = [](auto&) { throw std::runtime_error("failed"); };
  const auto poisoned = [](std::string_view name) {
    return fmt::format(
        "internal error: the {} lock is poisoned: a thread failed while it held the lock", name);
  };
  testing::ProgramUnderTest program;
  // Throwing inside with_lock leaves each lock poisoned for the calls that follow.
  EXPECT_THROW(program.state->store.with_lock(fail), std::runtime_error);
  EXPECT_THROW(program.state->last_report.with_lock(fail), std::runtime_error);
  ::testing::internal::CaptureStderr();
  // format_code needs the store lock, so the rejection names store.
  EXPECT_THAT(program.app.invoke("format_code", R"({"toolId":"dax","source":"x"})"),
              Optional(rejected(poisoned("store"))));
  // The report request needs last_report, so it is answered with a 500 status.
  const auto page = program.app.request("report://localhost/r/1");
  (void)::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 500);
  EXPECT_EQ(page->body, poisoned("last_report"));
  // pbix_cancel does not use either poisoned lock, so it still succeeds, which shows the program
  // goes on.
  EXPECT_THAT(program.app.invoke("pbix_cancel"), Optional(ok("null")));
}

}  // namespace
}  // namespace tessarovine::app
