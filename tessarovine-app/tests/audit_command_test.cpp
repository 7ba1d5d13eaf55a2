// Whole audits through pbix_analyze on the shell's headless backend: real files in a temporary
// folder, the real copier, decoder, analysis client and report host, faults and clocks through
// the Env.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "app_test_support.hpp"
#include "tessarovine/app/audit.hpp"
#include "tessarovine/core/placement.hpp"
#include "tessarovine/core/store.hpp"
#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/platform/sha256.hpp"
#include "tessarovine/platform/text.hpp"

namespace tessarovine::app {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;
using testing::rejected;

// 2026-01-01T00:00:00Z: the copy names' fallback number and the usage record's time.
constexpr std::int64_t kNow = 1'767'225'600;

// Fixtures come from the folder that TESSAROVINE_TEST_DATA names.
const fs::path kFixtures = fs::path(TESSAROVINE_TEST_DATA) / "audit";
// Decodes to two tables, three columns, two measures, one relationship and five parts, as the
// reply in the sample test shows.
const fs::path kFixture = kFixtures / "model.pbix";
// Its request is larger than what the sockets between the audit and a stalled service buffer.
const fs::path kLargeLayoutFixture = kFixtures / "large-layout.pbix";

// The rejection the tests expect when an audit was cancelled and its copy was removed.
constexpr std::string_view kCancelled = "Cancelled. No working copy was kept.";

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lower-case hex SHA-256, the form the reply and copy:done use for sha256.
std::string sha256_of(std::string_view bytes) {
  return platform::hex_lower(platform::sha256(std::as_bytes(std::span(bytes))));
}

// Only the event names, to check the order without the payloads.
std::vector<std::string> names_of(const std::vector<shell::CapturedEvent>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.event);
  return names;
}

// Sorted, so comparisons do not depend on directory order. The error code is swallowed, so a
// missing folder gives an empty list.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Expects a successful reply whose JSON parses. On any failure the expectation is recorded and a
// default json::Value is returned, so the test can go on.
json::Value parsed(const std::optional<shell::Reply>& reply) {
  EXPECT_TRUE(reply.has_value());
  if (!reply) return {};
  EXPECT_TRUE(reply->ok) << reply->json;
  auto value = json::parse(reply->json);
  EXPECT_TRUE(value.has_value()) << reply->json;
  return value ? *value : json::Value{};
}

// Each test gets its own program over a fresh temporary folder, fixed clocks, and a copy of the
// fixture at models/Sales Model.pbix. The path accessors give where TestEnv puts Downloads and the
// working-copies fallback.
class Audit : public ::testing::Test {
 protected:
  explicit Audit(std::optional<std::string> endpoint = std::nullopt)
      : program_(std::move(endpoint)) {
    // The wall clock is fixed at kNow, so copy names and usage times are known in advance.
    env().set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    // The steady clock is frozen too, which is why the reply's elapsed_ms is 0.
    env().set_steady_now(std::chrono::steady_clock::time_point(std::chrono::hours(1)));
    fs::create_directories(models());
    fs::copy_file(kFixture, model());
  }

  platform::testing::EnvWrapper& env() { return program_.test_env.env; }
  SharedState& state() { return *program_.state; }
  shell::HeadlessApp& app() { return program_.app; }
  fs::path root() const { return program_.test_env.dir.path(); }
  fs::path models() const { return root() / "models"; }
  fs::path model() const { return models() / "Sales Model.pbix"; }
  fs::path downloads() const { return root() / "Downloads"; }
  // The fallback for copies, under the local data folder that TestEnv puts in the temporary
  // folder.
  fs::path working_copies() const { return root() / "Tessarovine" / "Working copies"; }

  std::optional<shell::Reply> analyze(const fs::path& path,
                                      std::string_view destination = "downloads") {
    // to_compact encodes both values as JSON strings, so paths with quotes or backslashes still
    // give valid arguments.
    return app().invoke("pbix_analyze", fmt::format(R"({{"path":{},"destination":{}}})",
                                                    json::to_compact(path.string()),
                                                    json::to_compact(std::string(destination))));
  }

  // The page's Cancel, pressed while the calling thread (the audit's) waits: the main loop keeps
  // serving commands while an audit runs.
  void cancel_from_the_page() {
    // The promise makes this thread, the audit's, block until the main loop has answered the
    // cancel, so the audit goes on only after it was asked to stop.
    std::promise<bool> answered;
    auto reply = answered.get_future();
    app().handle().run_on_main([&] {
      const auto cancel = app().invoke("pbix_cancel");
      answered.set_value(cancel && cancel->ok);
    });
    // Fails the test when pbix_cancel gave no reply or was rejected.
    EXPECT_TRUE(reply.get());
  }

  // Nothing of the audit remains: no copy, no page, no usage.
  void expect_nothing_kept() {
    // Four things could have been left behind: the copy, the page, the report number and the usage
    // count.
    EXPECT_THAT(files_in(downloads()), ElementsAre());
    EXPECT_EQ(app().request("report://localhost/r/1")->status, 404);
    EXPECT_EQ(state().report_seq.load(), 0u);
    EXPECT_EQ(audit_runs(), 0u);
  }

  // Runs recorded under pbix-audit, or 0 when none was ever recorded.
  std::uint64_t audit_runs() {
    return state().store.with_lock([](const core::AppState& stored) -> std::uint64_t {
      const auto found = stored.usage.find("pbix-audit");
      return found == stored.usage.end() ? 0 : found->second.runs;
    });
  }

  // Kept protected so tests can set at_audit_step, publish a page, or reach the test Env.
  testing::ProgramUnderTest program_;
};

TEST_F(Audit, SampleAuditRepliesTheSummaryAndPublishesTheBanneredPage) {
  const auto reply = analyze(model());
  // The default destination puts the copy in Downloads, with the (tessarovine) suffix before the
  // extension.
  const fs::path copy = downloads() / "Sales Model (tessarovine).pbix";
  const std::string bytes = read_file(kFixture);
  ASSERT_TRUE(reply.has_value());
  // The whole reply text is compared. This pins the member order, the null ad, model_note and
  // redirected, the original size as source_bytes, and the elapsed_ms of 0 that comes from the
  // frozen steady clock.
  EXPECT_EQ(
      *reply,
      (shell::Reply{
          true,
          fmt::format(R"({{"report":{{"report_url":"report://localhost/r/1",)"
                      R"("file_name":"Sales Model.pbix","original_path":{},)"
                      R"("working_copy":{{"path":{},"bytes":{},"sha256":"{}","elapsed_ms":0,)"
                      R"("hydrated":false}},"hydrated":false,"redirected":null,"source_bytes":{},)"
                      R"("tables":2,"columns":3,"measures":2,"relationships":1,"parts":5,)"
                      R"("origin":"sample","understood_schema":1,"model_note":null}},"ad":null}})",
                      json::to_compact(model().string()), json::to_compact(copy.string()),
                      bytes.size(), sha256_of(bytes), bytes.size())}));
  // The copy equals the fixture, and the original is unchanged.
  EXPECT_EQ(read_file(copy), bytes);
  EXPECT_EQ(read_file(model()), bytes);

  const auto page = app().request("report://localhost/r/1");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200);
  // The sample transport's banner and the working-copy banner, both naming the file.
  EXPECT_THAT(page->body, HasSubstr("Sales Model.pbix"));
  EXPECT_THAT(page->body, HasSubstr(copy.string()));
  EXPECT_THAT(page->body, HasSubstr("<strong>Sample findings.</strong>"));
  EXPECT_THAT(page->body, HasSubstr("<strong>Work on this copy, not your original.</strong>"));
  // The sample's findings are a reference model's: nothing in the copy is named for deletion.
  EXPECT_THAT(page->body, Not(HasSubstr("delete what is named below")));

  EXPECT_EQ(audit_runs(), 1u);
  // The run is saved on disk, not only held in memory: one run at kNow.
  const auto saved = core::load_state(env());
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  EXPECT_EQ((*saved)->usage.at("pbix-audit"), (core::UsageCounter{1, kNow}));
}

// The source is read once, the copy once to verify it; the decoder takes the bytes that
// verification read, so nothing reads the copy a third time.
TEST_F(Audit, TheCopyIsReadOnlyByItsVerification) {
  ASSERT_TRUE(analyze(model())->ok);
  EXPECT_EQ(env().calls(platform::testing::EnvCall::OpenReadNonblocking), 1u);
  EXPECT_EQ(env().calls(platform::testing::EnvCall::OpenRead), 1u);
}

TEST_F(Audit, EventsComeInOrderWithTheirPayloads) {
  // same-folder puts the copy next to the source, in models.
  ASSERT_TRUE(analyze(model(), "same-folder")->ok);
  const auto events = app().take_events();
  const std::string bytes = read_file(kFixture);
  const fs::path copy = models() / "Sales Model (tessarovine).pbix";
  // The plan's JSON must equal copy:start's payload. It holds the source path and name, the
  // planned copy path and its folder, the size, no hydration, and an empty last member.
  const CopyPlan plan{model().string(),  "Sales Model.pbix", copy.string(),
                      models().string(), bytes.size(),       false,
                      std::nullopt};
  const core::WorkingCopy done{copy.string(), bytes.size(), sha256_of(bytes), 0, false};
  // For this fixture progress comes only at 0 and at the full size, between the status sentence
  // and copy:done.
  EXPECT_THAT(
      events,
      ElementsAre(
          shell::CapturedEvent{"copy:start", to_json(plan)},
          shell::CapturedEvent{
              "copy:status",
              json::to_compact("Copying Sales Model.pbix locally so your original is never "
                               "modified.")},
          shell::CapturedEvent{"copy:progress", to_json(CopyProgress{0, bytes.size()})},
          shell::CapturedEvent{"copy:progress", to_json(CopyProgress{bytes.size(), bytes.size()})},
          shell::CapturedEvent{"copy:done", to_json(done)}));
}

TEST_F(Audit, CopyPathIsTheCanonicalPathOfTheCopy) {
  fs::create_directories(root() / "real");
  fs::create_directory_symlink(root() / "real", root() / "linked");
  // Downloads is reached through a directory link. copy:start keeps the linked path as planned,
  // while copy:done and the reply give the path with the link resolved.
  env().set_downloads_folder(root() / "linked");
  const auto summary = parsed(analyze(model()));
  const std::string canonical = (root() / "real" / "Sales Model (tessarovine).pbix").string();
  const auto events = app().take_events();
  // The same five events as in the ordering test, so the last one, at index 4, is copy:done.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_THAT(
      events[0].payload_json,
      HasSubstr(json::to_compact((root() / "linked" / "Sales Model (tessarovine).pbix").string())));
  EXPECT_THAT(events[4].payload_json, HasSubstr(json::to_compact(canonical)));
  EXPECT_EQ(summary.find("report")->find("working_copy")->find("path")->as_string(), canonical);
}

TEST_F(Audit, PlaceholderSourceIsHydratedWithTheOneDriveSentence) {
  // Marking the source as a cloud placeholder turns needs_hydration on in the plan and hydrated on
  // in the reply and the working copy.
  env().set_cloud_placeholder(model(), true);
  const auto summary = parsed(analyze(model()));
  EXPECT_TRUE(summary.find("report")->find("hydrated")->as_bool());
  EXPECT_TRUE(summary.find("report")->find("working_copy")->find("hydrated")->as_bool());
  const auto events = app().take_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_THAT(events[0].payload_json, HasSubstr(R"("needs_hydration":true)"));
  // The second event, the status sentence, is the hydrated form of copy_status_sentence.
  EXPECT_EQ(events[1].payload_json,
            json::to_compact(copy_status_sentence("Sales Model.pbix", true)));
}

TEST_F(Audit, TwoAuditsAreNumberedOneAndTwoAndTheHostServesTheLatest) {
  EXPECT_EQ(parsed(analyze(model())).find("report")->find("report_url")->as_string(),
            "report://localhost/r/1");
  // A second source with its own base name, so its copy is not numbered.
  fs::copy_file(kFixture, models() / "Second.pbix");
  EXPECT_EQ(
      parsed(analyze(models() / "Second.pbix")).find("report")->find("report_url")->as_string(),
      "report://localhost/r/2");
  EXPECT_THAT(files_in(downloads()),
              ElementsAre("Sales Model (tessarovine).pbix", "Second (tessarovine).pbix"));
  // The host serves the page published last, whatever number the URL names.
  EXPECT_THAT(app().request("report://localhost/r/1")->body, HasSubstr("Second (tessarovine)"));
  EXPECT_EQ(audit_runs(), 2u);
}

TEST_F(Audit, RepeatedAuditOfOneFileGetsTheNextCopyName) {
  ASSERT_TRUE(analyze(model())->ok);
  ASSERT_TRUE(analyze(model())->ok);
  // The second copy of one source gets number 2 because the first name is taken. files_in lists it
  // first because a space sorts before a closing parenthesis.
  EXPECT_THAT(files_in(downloads()),
              ElementsAre("Sales Model (tessarovine 2).pbix", "Sales Model (tessarovine).pbix"));
}

TEST_F(Audit, CancelWhileNoAuditRunsReachesNoLaterAudit) {
  // A cancel while nothing runs is answered ok and does not carry over to the next audit.
  ASSERT_TRUE(app().invoke("pbix_cancel")->ok);
  EXPECT_TRUE(analyze(model())->ok);
}

TEST_F(Audit, ClosingTheWindowCancelsTheRunningAudit) {
  // On the first counted Read, during the copy, the window is closed from the main loop while the
  // audit's thread waits, and the audit must then stop.
  env().on_call([&](platform::testing::EnvCall call, std::size_t n) {
    if (call != platform::testing::EnvCall::Read || n != 1) return;
    std::promise<void> closed;
    app().handle().run_on_main([&] {
      app().close_window();
      closed.set_value();
    });
    // Waiting here makes the close happen before the audit takes its next step.
    closed.get_future().wait();
  });
  EXPECT_EQ(analyze(model()), rejected(kCancelled));
  expect_nothing_kept();
}

TEST_F(Audit, CancelAfterTheCopyWhoseDeletionFailsNamesTheCopyLeft) {
  // The cancel comes once the copy is complete, and the injected EACCES makes its removal fail.
  program_.at_audit_step = [&](AuditStep step) {
    if (step == AuditStep::AfterCopy) cancel_from_the_page();
  };
  env().inject({.call = platform::testing::EnvCall::RemoveFile, .error_code = EACCES});
  const fs::path copy = downloads() / "Sales Model (tessarovine).pbix";
  // The text names the copy left behind and the OS error with its number, and the copy stays
  // whole.
  EXPECT_EQ(analyze(model()),
            rejected(fmt::format("Cancelled. The partial copy at {} could not be removed: "
                                 "Permission denied (os error 13).",
                                 copy.string())));
  EXPECT_EQ(read_file(copy), read_file(kFixture));
}

TEST_F(Audit, NameTakenBeforeTheCopyIsCreatedGoesToTheNextName) {
  const fs::path planned = downloads() / "Sales Model (tessarovine).pbix";
  // At BeforeCopy another file takes the planned name. The copy goes to the next number and leaves
  // that file alone, while copy:start still shows the planned name.
  program_.at_audit_step = [&](AuditStep step) {
    if (step == AuditStep::BeforeCopy) std::ofstream(planned) << "someone else's";
  };
  const auto summary = parsed(analyze(model()));
  const fs::path next = downloads() / "Sales Model (tessarovine 2).pbix";
  EXPECT_EQ(summary.find("report")->find("working_copy")->find("path")->as_string(), next.string());
  EXPECT_EQ(read_file(planned), "someone else's");
  EXPECT_EQ(read_file(next), read_file(kFixture));
  const auto events = app().take_events();
  EXPECT_THAT(events.front().payload_json,
              HasSubstr(fmt::format(R"("copy_path":{})", json::to_compact(planned.string()))));
  EXPECT_THAT(events.back().payload_json,
              HasSubstr(fmt::format(R"("path":{})", json::to_compact(next.string()))));
}

// Until it is verified the copy is only a partial file; the name it was planned under may be
// taken meanwhile, and the reply, the banner and copy:done then name the one it took.
TEST_F(Audit, NameTakenWhileTheCopyIsWrittenIsLeftAloneAndTheNextNamed) {
  const fs::path planned = downloads() / "Sales Model (tessarovine).pbix";
  const fs::path next = downloads() / "Sales Model (tessarovine 2).pbix";
  std::vector<std::string> while_written;
  env().on_call([&](platform::testing::EnvCall call, std::size_t n) {
    // At that moment the only entry is the .partial file; the planned final name is then taken
    // while the copy is not yet finished.
    if (call != platform::testing::EnvCall::Sync || n != 1) return;  // the copy's flush
    while_written = files_in(downloads());
    std::ofstream(planned) << "someone else's";
  });
  const auto summary = parsed(analyze(model()));
  EXPECT_THAT(while_written, ElementsAre("Sales Model (tessarovine).pbix.partial"));
  EXPECT_EQ(summary.find("report")->find("working_copy")->find("path")->as_string(), next.string());
  // The newcomer keeps the planned name, and the finished copy ends up under the next free name.
  EXPECT_THAT(files_in(downloads()),
              ElementsAre("Sales Model (tessarovine 2).pbix", "Sales Model (tessarovine).pbix"));
  EXPECT_EQ(read_file(planned), "someone else's");
  EXPECT_EQ(read_file(next), read_file(kFixture));
  // The published banner names the path the copy actually took.
  EXPECT_THAT(app().request("report://localhost/r/1")->body, HasSubstr(next.string()));
  const auto events = app().take_events();
  EXPECT_THAT(events.front().payload_json,
              HasSubstr(fmt::format(R"("copy_path":{})", json::to_compact(planned.string()))));
  EXPECT_EQ(events.back().event, "copy:done");
  EXPECT_THAT(events.back().payload_json,
              HasSubstr(fmt::format(R"("path":{})", json::to_compact(next.string()))));
}

TEST_F(Audit, PartialCopyOfAKilledAuditIsPassedOverAndKept) {
  // A .partial file from an earlier run blocks the first name. It is left as it is, and the plan
  // already names number 2.
  const fs::path stale = downloads() / "Sales Model (tessarovine).pbix.partial";
  fs::create_directories(downloads());
  std::ofstream(stale) << "half a copy";
  const fs::path next = downloads() / "Sales Model (tessarovine 2).pbix";
  const auto summary = parsed(analyze(model()));
  EXPECT_EQ(summary.find("report")->find("working_copy")->find("path")->as_string(), next.string());
  EXPECT_THAT(app().take_events().front().payload_json,
              HasSubstr(fmt::format(R"("copy_path":{})", json::to_compact(next.string()))));
  EXPECT_EQ(read_file(stale), "half a copy");
  EXPECT_THAT(files_in(downloads()), ElementsAre("Sales Model (tessarovine 2).pbix",
                                                 "Sales Model (tessarovine).pbix.partial"));
}

TEST_F(Audit, SourceWrittenDuringItsCopyKeepsNothing) {
  // The source's time is moved an hour back, so the write during the copy gives it a clearly
  // different one.
  fs::last_write_time(model(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  env().on_call([&](platform::testing::EnvCall call, std::size_t n) {
    // Two bytes at the start are overwritten in place during the first read; the size stays the
    // same, so only the content and the time change.
    if (call == platform::testing::EnvCall::Read && n == 1) {
      std::fstream file(model(), std::ios::in | std::ios::out | std::ios::binary);
      file.write("PK", 2);  // as a program saving it in place
    }
  });
  EXPECT_EQ(analyze(model()),
            rejected("Sales Model.pbix changed while it was being copied, so no working copy was "
                     "kept. Wait until it is saved and try again."));
  expect_nothing_kept();
}

TEST_F(Audit, SourceThatIsNotARegularFileEndsAtPlanning) {
  const fs::path pipe = models() / "Pipe.pbix";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  fs::create_directory(models() / "Folder.pbix");
  // A FIFO, a directory and a device are each refused before any event, folder or copy. The name
  // shown is the last path component, so /dev/zero shows as zero.
  const std::pair<fs::path, std::string_view> cases[] = {
      {pipe, "Pipe.pbix"}, {models() / "Folder.pbix", "Folder.pbix"}, {"/dev/zero", "zero"}};
  for (const auto& [source, name] : cases) {
    EXPECT_EQ(analyze(source), rejected(fmt::format("{} could not be read: it is not a regular "
                                                    "file",
                                                    name)))
        << source;
  }
  EXPECT_THAT(app().take_events(), ElementsAre());
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(Audit, CopyInAFolderWhoseNameIsNotUtf8IsReadThroughItsPath) {
  // A Downloads folder name holding a byte that is not UTF-8: the reply shows its display text,
  // yet the copy is written and decoded at the real path.
  const fs::path folder = root() / "Down\xffloads";
  env().set_downloads_folder(folder);
  const auto summary = parsed(analyze(model()));
  const auto& report = *summary.find("report");
  EXPECT_EQ(report.find("working_copy")->find("path")->as_string(),
            platform::display_text(folder / "Sales Model (tessarovine).pbix"));
  EXPECT_THAT(report.find("working_copy")->find("path")->as_string(), HasSubstr("\xEF\xBF\xBD"));
  EXPECT_EQ(report.find("tables")->as_uint64(), 2u);
  EXPECT_EQ(read_file(folder / "Sales Model (tessarovine).pbix"), read_file(kFixture));
}

// The page gets the display text of a dropped or picked path and sends that text back: the
// audit still reads the file the drop or the dialog named.
TEST_F(Audit, ModelInAFolderWhoseNameIsNotUtf8IsAuditedFromTheDropAndTheDialog) {
  const fs::path folder = root() / "Q\xff";
  const fs::path source = folder / "M.pbix";
  fs::create_directories(folder);
  fs::copy_file(kFixture, source);
  // The text the page would be given. Before any hand-out it is only text, so the audit looks for
  // a file under that literal name and fails with ENOENT, os error 2.
  const std::string shown = platform::display_text(source);
  // Before any drop or pick handed it out, the text names no file.
  EXPECT_THAT(
      analyze(shown),
      Optional(rejected("M.pbix could not be read: No such file or directory (os error 2)")));

  // Two ways a path reaches the page: a drop, whose event lists the paths' display text, and the
  // file dialog, whose reply is that text.
  const std::function<std::string()> hand_outs[] = {
      [&] {
        app().drag_drop({source});
        const auto events = app().take_events(1);
        EXPECT_EQ(events.size(), 1u);
        return events.empty() ? std::string()
                              : json::parse(events[0].payload_json)
                                    ->find("paths")
                                    ->as_array()
                                    .at(0)
                                    .as_string();
      },
      [&] {
        app().set_file_dialog_answer(source);
        return json::parse(app().invoke("pbix_pick_file")->json)->as_string();
      },
  };
  for (const auto& hand_out : hand_outs) {
    const std::string path = hand_out();
    // The text handed out equals the display text, and sending it back must reach the real file.
    EXPECT_EQ(path, shown);
    const auto summary = parsed(analyze(path));
    const auto* report = summary.find("report");
    ASSERT_NE(report, nullptr);
    // original_path shows the display text, while the copy holds the real file's bytes.
    EXPECT_EQ(report->find("original_path")->as_string(), shown);
    EXPECT_EQ(report->find("tables")->as_uint64(), 2u);
    EXPECT_EQ(read_file(report->find("working_copy")->find("path")->as_string()),
              read_file(kFixture));
    (void)app().take_events();
  }
}

// Two files whose names differ only in bytes that are not UTF-8 show as one text. Dropped
// together, which one the page chose cannot be told: the audit is refused and opens neither.
// Handed out alone, by the dialog or a later drop, the text names the file of that handing.
TEST_F(Audit, OneTextForTwoFilesOfOneDropIsRefusedAndEachHandedOutAloneIsAudited) {
  const fs::path e_acute = models() / "Caf\xE9.pbix";
  const fs::path e_grave = models() / "Caf\xE8.pbix";
  fs::copy_file(kFixture, e_acute);
  fs::copy_file(kFixtures / "no-model.pbix", e_grave);
  const std::string shown = platform::display_text(e_acute);
  // The two names differ only in one byte that is not UTF-8 and show as the same text. The second
  // file has no model, so a table count of 2 or 0 tells which file was audited.
  ASSERT_EQ(platform::display_text(e_grave), shown);
  const auto tables_audited = [&](const std::string& text) {
    const auto summary = parsed(analyze(text));
    const auto* report = summary.find("report");
    return report == nullptr ? -1 : static_cast<int>(report->find("tables")->as_uint64());
  };

  // Dropped together, the one text stands for both files of this drop.
  app().drag_drop({e_acute, e_grave});
  (void)app().take_events(1);
  EXPECT_EQ(analyze(shown),
            rejected(fmt::format("{} stands for more than one of the files you chose: their names "
                                 "differ only in characters that cannot be shown. Rename the one "
                                 "you want, or its folder, and choose it again.",
                                 shown)));
  // Neither source was opened: the refusal comes before any read.
  EXPECT_EQ(env().calls(platform::testing::EnvCall::OpenReadNonblocking), 0u);
  EXPECT_THAT(app().take_events(), ElementsAre());
  EXPECT_THAT(files_in(downloads()), ElementsAre());

  app().set_file_dialog_answer(e_grave);
  // The dialog hands out the second file alone, so the same text now names it; 0 tables shows it
  // was the one read.
  EXPECT_EQ(app().invoke("pbix_pick_file"), (shell::Reply{true, json::to_compact(shown)}));
  EXPECT_EQ(tables_audited(shown), 0);
  // A later drop of the first file replaces the earlier hand-out, so the text now gives 2 tables.
  app().drag_drop({e_acute});
  (void)app().take_events();
  EXPECT_EQ(tables_audited(shown), 2);
}

// The latest drop is remembered whole: the first of many files the page cannot show as they
// are is still the one audited.
TEST_F(Audit, FirstOfADropOfManyFilesWhoseNamesAreNotUtf8IsAudited) {
  std::vector<fs::path> dropped;
  // 300 names holding a byte that is not UTF-8, of which only the first file is created. A
  // successful audit then shows the text was matched to the first dropped path.
  for (int n = 0; n < 300; ++n) dropped.push_back(models() / fmt::format("{}\xff.pbix", n));
  fs::copy_file(kFixture, dropped.front());
  app().drag_drop(dropped);
  const auto events = app().take_events(1);
  ASSERT_EQ(events.size(), 1u);
  const std::string first =
      json::parse(events[0].payload_json)->find("paths")->as_array().at(0).as_string();
  EXPECT_EQ(first, platform::display_text(dropped.front()));
  const auto summary = parsed(analyze(first));
  EXPECT_EQ(summary.find("report")->find("tables")->as_uint64(), 2u);
}

TEST_F(Audit, ModelNoteSaysWhyAModelWasNotRead) {
  const std::string compressed =
      "The model in this file is stored compressed and was not read: only its report layout and "
      "its parts were decoded.";
  const std::string save_as_template =
      " To audit the model too, save the report as a Power BI template (.pbit) in Power BI "
      "Desktop.";
  struct Case {
    std::string_view fixture;
    std::string_view source_name;
    std::optional<std::string> note;
  };
  // Each case copies a fixture under a source name; note is the expected model_note, and any note
  // comes with zero tables.
  const Case cases[] = {
      {"model.pbix", "model.pbix", std::nullopt},
      {"compressed-model.pbix", "compressed-model.pbix", compressed + save_as_template},
      // A template is already what the advice asks for.
      {"compressed-model.pbix", "compressed-model.pbit", compressed},
      {"compressed-model.pbix", "COMPRESSED-MODEL.PBIT", compressed},
      {"no-model.pbix", "no-model.pbix",
       "This file holds no model of its own: only its report layout and its parts were decoded."},
      {"damaged-schema.pbix", "damaged-schema.pbix",
       "The model schema in this file could not be read (unexpected end of input at line 1 "
       "column 251), so no tables, columns, measures or relationships are shown."},
  };
  for (const auto& [fixture, source_name, note] : cases) {
    const fs::path source = models() / source_name;
    fs::copy_file(kFixtures / fixture, source, fs::copy_options::overwrite_existing);
    const auto reply = analyze(source);
    ASSERT_TRUE(reply && reply->ok) << source_name;
    // The note is the reply's last member.
    EXPECT_THAT(reply->json, HasSubstr(fmt::format(R"("model_note":{}}},"ad":null}})",
                                                   note ? json::to_compact(*note) : "null")))
        << source_name;
    const auto summary = parsed(reply);
    // A note goes with 0 tables; the plain model gives 2.
    EXPECT_EQ(summary.find("report")->find("tables")->as_uint64(), note ? 0u : 2u) << source_name;
  }
}

TEST_F(Audit, MissingSourceEmitsNothingAndMakesNoFolder) {
  const fs::path missing = models() / "Gone.pbix";
  EXPECT_EQ(analyze(missing),
            rejected("Gone.pbix could not be read: No such file or directory (os error 2)"));
  EXPECT_THAT(app().take_events(), ElementsAre());
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(Audit, DecoderFailureKeepsTheCopyAndThePreviousPage) {
  // A previous page is published first, so the failure can be shown not to replace it.
  program_.publish("<p>previous audit</p>");
  const fs::path text = models() / "Notes.pbix";
  std::ofstream(text) << "not a zip";
  const fs::path copy = downloads() / "Notes (tessarovine).pbix";
  // The expected error is made by calling the decoder on the same nine bytes and copy path, so the
  // text compared is the decoder's own.
  const auto expected = pbix::decode_pbix(copy.string(), std::as_bytes(std::span("not a zip", 9)));
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(analyze(text), rejected(expected.error().to_string()));
  EXPECT_THAT(expected.error().to_string(), ::testing::StartsWith("not a pbix container: "));
  // The copy is kept although decoding failed, and copy:done was the last event.
  EXPECT_EQ(read_file(copy), "not a zip");
  EXPECT_EQ(names_of(app().take_events()).back(), "copy:done");
  EXPECT_EQ(app().request("report://localhost/r/1")->body, "<p>previous audit</p>");
  // program_.publish numbered no report, so a 0 here shows the failed audit numbered none either.
  EXPECT_EQ(state().report_seq.load(), 0u);
  EXPECT_EQ(audit_runs(), 0u);
}

// A thread that failed while it held a lock leaves it poisoned: the next audit to take it fails
// as a failed audit thread, and the store file gets no run.
TEST(AuditLocks, PoisonedLockEndsTheAuditAsAFailedAuditThread) {
  // Throwing inside with_lock is what poisons the lock here; the next audit that takes it must
  // fail.
  const auto fail = [](auto&) { throw std::runtime_error("failed"); };
  for (const std::string_view name : {"store", "last_report"}) {
    testing::ProgramUnderTest program;
    const fs::path source = program.test_env.dir.path() / "Sales Model.pbix";
    fs::copy_file(kFixture, source);
    if (name == "store") {
      EXPECT_THROW(program.state->store.with_lock(fail), std::runtime_error);
    } else {
      EXPECT_THROW(program.state->last_report.with_lock(fail), std::runtime_error);
    }
    EXPECT_EQ(
        program.app.invoke("pbix_analyze", fmt::format(R"({{"path":{},"destination":"downloads"}})",
                                                       json::to_compact(source.string()))),
        rejected(fmt::format("the audit thread failed: the {} lock is poisoned: a thread "
                             "failed while it held the lock",
                             name)))
        << name;
    // The store file must not record a pbix-audit run; either no store at all or a store without
    // that key passes.
    const auto saved = core::load_state(program.test_env.env);
    ASSERT_TRUE(saved.has_value()) << name;
    EXPECT_FALSE(*saved && (*saved)->usage.contains("pbix-audit")) << name;
  }
}

TEST_F(Audit, UnresolvedDownloadsGoesToTheWorkingCopiesFolder) {
  // With no Downloads folder the copy goes to the working-copies folder, and redirected says why.
  env().set_downloads_folder(std::nullopt);
  const auto summary = parsed(analyze(model()));
  EXPECT_EQ(summary.find("report")->find("redirected")->as_string(),
            fmt::format("Your Downloads folder could not be resolved, so the working copy went to "
                        "{} instead.",
                        working_copies().string()));
  EXPECT_THAT(files_in(working_copies()), ElementsAre("Sales Model (tessarovine).pbix"));
}

TEST_F(Audit, UnresolvedDownloadsWithoutLocalDataFolderFails) {
  // With neither Downloads nor any local data folder there is nowhere to write, and the audit
  // fails before any event.
  env().set_downloads_folder(std::nullopt);
  env().set_env("LOCALAPPDATA", std::nullopt);
  env().set_env("XDG_DATA_HOME", std::nullopt);
  env().set_env("HOME", std::nullopt);
  EXPECT_EQ(analyze(model()),
            rejected("The working copy could not be written to the chosen folder: it could not be "
                     "resolved. Choose a different folder or check the permissions on that one."));
  EXPECT_THAT(app().take_events(), ElementsAre());
}

TEST_F(Audit, ChosenFolderInsideSyncedRootIsRedirected) {
  const fs::path synced = root() / "OneDrive - Contoso";
  const fs::path reports = synced / "Reports";
  fs::create_directories(reports);
  fs::copy_file(kFixture, reports / "Board.pbix");
  // This variable marks the folder as a synced root, so a same-folder copy inside it is moved to
  // the local working-copies folder.
  env().set_env("OneDriveCommercial", synced.string());

  const auto summary = parsed(analyze(reports / "Board.pbix", "same-folder"));
  EXPECT_EQ(summary.find("report")->find("redirected")->as_string(),
            fmt::format("{} is inside the synced folder {}, so the working copy went to {} "
                        "instead. Writing it there would have uploaded a second copy of your "
                        "model.",
                        reports.string(), synced.string(), working_copies().string()));
  // The synced folder keeps only its source, and no copy is written there.
  EXPECT_THAT(files_in(reports), ElementsAre("Board.pbix"));
  EXPECT_THAT(files_in(working_copies()), ElementsAre("Board (tessarovine).pbix"));
  EXPECT_THAT(
      app().take_events().front().payload_json,
      HasSubstr(fmt::format(R"("copy_dir":{})", json::to_compact(working_copies().string()))));

  // With no local folder to fall back to, the same request fails with its own text.
  env().set_env("LOCALAPPDATA", std::nullopt);
  env().set_env("XDG_DATA_HOME", std::nullopt);
  env().set_env("HOME", std::nullopt);
  EXPECT_EQ(analyze(reports / "Board.pbix", "same-folder"),
            rejected(fmt::format("The working copy could not be written to {}: it is inside a "
                                 "synced folder and no local folder could be resolved to use "
                                 "instead. Choose a different folder or check the permissions on "
                                 "that one.",
                                 reports.string())));
}

TEST_F(Audit, FreeSpaceOneByteShortFailsAndExactlyEnoughPasses) {
  const std::uint64_t size = fs::file_size(model());
  // The copy needs size + kFreeSpaceMargin bytes. One byte less fails and names both numbers, and
  // exactly that much passes, so the audit fails only when the need exceeds the free space.
  env().set_free_space(size + kFreeSpaceMargin - 1);
  EXPECT_EQ(analyze(model()),
            rejected(fmt::format("There is not enough space in {} for the working copy. It needs "
                                 "{} bytes and {} are free.",
                                 downloads().string(), size + kFreeSpaceMargin,
                                 size + kFreeSpaceMargin - 1)));
  EXPECT_TRUE(fs::is_directory(downloads()));  // the folder stays
  EXPECT_THAT(files_in(downloads()), ElementsAre());
  EXPECT_THAT(app().take_events(), ElementsAre());

  env().set_free_space(size + kFreeSpaceMargin);
  EXPECT_TRUE(analyze(model())->ok);
}

TEST_F(Audit, UnreadableFreeSpaceSkipsTheCheck) {
  // Free space would read 0, but every FreeSpace call fails with EIO because repeat is true; the
  // check is skipped instead of taking 0 as the answer.
  env().set_free_space(0);
  env().inject({.call = platform::testing::EnvCall::FreeSpace, .error_code = EIO, .repeat = true});
  EXPECT_TRUE(analyze(model())->ok);
}

TEST_F(Audit, FolderThatCannotBeMadeFailsWithItsError) {
  // A file named blocked stands where a parent folder is needed, so making Downloads under it
  // fails with EEXIST, os error 17.
  std::ofstream(root() / "blocked") << "a file";
  env().set_downloads_folder(root() / "blocked" / "Downloads");
  EXPECT_EQ(analyze(model()),
            rejected(fmt::format("The working copy could not be written to {}: File exists (os "
                                 "error 17). Choose a different folder or check the "
                                 "permissions on that one.",
                                 (root() / "blocked" / "Downloads").string())));
}

TEST_F(Audit, ArgumentsAreReadInOrderAndDestinationExactly) {
  // path is checked before destination. The destination must be exactly downloads or same-folder;
  // letter case, dash and underscore all count.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"destination":"Downloads"})",
       "invalid args `path` for command `pbix_analyze`: command pbix_analyze missing required key "
       "path"},
      {R"({"path":7,"destination":"downloads"})",
       "invalid args `path` for command `pbix_analyze`: invalid type: integer `7`, expected a "
       "string"},
      {R"({"path":"/x.pbix"})",
       "invalid args `destination` for command `pbix_analyze`: command pbix_analyze missing "
       "required key destination"},
      {R"({"path":"/x.pbix","destination":"Downloads"})",
       "invalid args `destination` for command `pbix_analyze`: unknown variant `Downloads`, "
       "expected `downloads` or `same-folder`"},
      {R"({"path":"/x.pbix","destination":"same_folder"})",
       "invalid args `destination` for command `pbix_analyze`: unknown variant `same_folder`, "
       "expected `downloads` or `same-folder`"},
  };
  for (const auto& [args, text] : cases) {
    EXPECT_EQ(app().invoke("pbix_analyze", args), rejected(text)) << args;
  }
  // An argument error emits no event.
  EXPECT_THAT(app().take_events(), ElementsAre());
}

// A real analysis service on loopback that checks what the audit posts.
class LiveService {
 public:
  LiveService() {
    // The handler records the body, then answers 400 unless every check passes. Otherwise it
    // answers a page with schema header 3.
    server_.Post("/analyze", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = json::parse(req.body);
      // All must hold: a JSON content type, schema header 1, a body that parses and names the
      // copy's file, two tables and five parts.
      const bool well_formed = req.get_header_value("content-type") == "application/json" &&
                               req.get_header_value("x-tessarovine-schema") == "1" && body &&
                               body->find("source")->find("file_name")->as_string() ==
                                   "Sales Model (tessarovine).pbix" &&
                               body->find("model")->find("tables")->as_array().size() == 2 &&
                               body->find("parts")->as_array().size() == 5;
      {
        std::lock_guard lock(mutex_);
        // Recorded before the check, so a malformed post can still be read through posted.
        posted_ = req.body;
      }
      if (!well_formed) {
        res.status = 400;
        res.set_content("unexpected request", "text/plain");
        return;
      }
      // This header becomes the reply's understood_schema of 3.
      res.set_header("x-schema-version", "3");
      res.set_content("<html><body><h1>Service report</h1></body></html>", "text/html");
    });
    // The system picks the port; listen_after_bind then serves on its own thread until stop.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LiveService() {
    // stop makes listen_after_bind return, so join does not wait for ever.
    server_.stop();
    thread_.join();
  }
  [[nodiscard]] std::string url() const {
    return fmt::format("http://127.0.0.1:{}/analyze", port_);
  }
  [[nodiscard]] std::string posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string posted_;
};

// The service is made before the program that is pointed at it.
struct WithLiveService {
  LiveService service_;
};

// WithLiveService is listed first, and base classes are built in that order, so service_ has its
// port before Audit's constructor reads service_.url().
class LiveAudit : public WithLiveService, public Audit {
 protected:
  LiveAudit() : Audit(service_.url()) {}
};

TEST_F(LiveAudit, ServiceReportIsPublishedWithItsSchema) {
  const auto summary = parsed(analyze(model()));
  EXPECT_EQ(summary.find("report")->find("origin")->as_string(), "live");
  EXPECT_EQ(summary.find("report")->find("understood_schema")->as_uint64(), 3u);
  const auto page = app().request("report://localhost/r/1")->body;
  EXPECT_THAT(page, HasSubstr("<h1>Service report</h1>"));
  EXPECT_THAT(page, HasSubstr("Sales Model (tessarovine).pbix"));
  // The live banner tells the reader to delete what is named below, unlike the sample's.
  EXPECT_THAT(page, HasSubstr(" Open the copy in Power BI Desktop and delete what is named "
                              "below.</aside>"));
  const auto posted = json::parse(service_.posted());
  ASSERT_TRUE(posted.has_value());
  // The posted sha256 is that of the copy's bytes, which equal the fixture's.
  EXPECT_EQ(posted->find("source")->find("sha256")->as_string(), sha256_of(read_file(kFixture)));
}

// An analysis service on loopback that accepts connections and never reads from them, like one
// that has stopped: what is posted to it fills the small buffers of the connection and waits
// there. What arrived is read once the client has gone.
class StalledService {
 public:
  StalledService() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set on the listener so that every accepted socket has a small receive buffer; with nobody
    // reading, a large post stalls in the client's write.
    const int small = 4096;  // inherited by the accepted sockets
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // address's port is 0, so bind picks a free port and getsockname reads it back.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "could not listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { accept_until_stopped(); });
  }
  ~StalledService() {
    // stopping_ ends the accept loop within one 50 ms poll, and the peers are closed only after
    // the thread has joined.
    stopping_ = true;
    thread_.join();
    for (const int peer : peers_) ::close(peer);
    ::close(listener_);
  }
  StalledService(const StalledService&) = delete;
  StalledService& operator=(const StalledService&) = delete;

  [[nodiscard]] std::string url() const {
    return fmt::format("http://127.0.0.1:{}/analyze", port_);
  }
  // Run on the service's thread when a connection has been accepted. Set before the first one.
  std::function<void()> on_connection;

  // What each connection received, read until its client closed it.
  [[nodiscard]] std::vector<std::string> received() {
    // Holds the lock while it reads. Each peer is read until end of file, a read error, or 5
    // seconds without data, so this is meant for after the client has closed.
    std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const int peer : peers_) {
      std::string bytes;
      char buffer[65536];
      pollfd readable{peer, POLLIN, 0};
      while (::poll(&readable, 1, 5000) == 1) {
        const auto n = ::read(peer, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
      }
      all.push_back(std::move(bytes));
    }
    return all;
  }

 private:
  // The 50 ms poll lets stopping_ be seen promptly. Accepted sockets stay open and unread until
  // received.
  void accept_until_stopped() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) != 1) continue;
      const int peer = ::accept(listener_, nullptr, nullptr);
      if (peer < 0) continue;
      {
        std::lock_guard lock(mutex_);
        peers_.push_back(peer);
      }
      // Runs right after accept, while the client may still be writing its request.
      if (on_connection) on_connection();
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<int> peers_;
  std::thread thread_;
};

// True when `bytes` hold a request's head and its whole body, by its Content-Length.
bool whole_request(const std::string& bytes) {
  const auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  const auto at = bytes.find("Content-Length: ");
  // A Content-Length found only after the head belongs to the body and does not count.
  if (at == std::string::npos || at > head_end) return false;
  // stoull reads the digits after the 16-character header name and stops at the line end.
  return bytes.size() - (head_end + 4) >= std::stoull(bytes.substr(at + 16));
}

// The ways a cancel is timed: at an audit step, during the copy's first read, or once the service
// has accepted the connection.
enum class CancelAt { Step, CopyRead, LiveExchange };

struct CancelCase {
  std::string_view label;
  bool live;  // the audit has an analysis service, the stalled one
  CancelAt at;
  AuditStep step = AuditStep::BeforeCopy;  // for CancelAt::Step
};

// gtest prints a parameter through this, so failures show the label.
void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.label; }

struct WithStalledService {
  StalledService service_;
};

class CancelTable : public WithStalledService,
                    public Audit,
                    public ::testing::WithParamInterface<CancelCase> {
 protected:
  // The stalled service is always built, but the program is pointed at it only for live cases;
  // other cases use the sample transport.
  CancelTable() : Audit(GetParam().live ? std::optional(service_.url()) : std::nullopt) {}
};

TEST_P(CancelTable, CancelIsHonouredWithItsTextAndKeepsNothing) {
  const CancelCase& c = GetParam();
  switch (c.at) {
    case CancelAt::Step:
      program_.at_audit_step = [&](AuditStep step) {
        if (step == c.step) cancel_from_the_page();
      };
      break;
    case CancelAt::CopyRead:
      env().on_call([&](platform::testing::EnvCall call, std::size_t n) {
        if (call == platform::testing::EnvCall::Read && n == 1) cancel_from_the_page();
      });
      break;
    case CancelAt::LiveExchange:
      // The large fixture's request cannot fit into the stalled service's buffers, so the client
      // is still sending when the cancel arrives.
      fs::copy_file(kLargeLayoutFixture, model(), fs::copy_options::overwrite_existing);
      // The audit's thread is inside the exchange now; the page's Cancel arrives meanwhile.
      service_.on_connection = [&] {
        // This runs on the service's thread; run_on_main hands the cancel to the main loop, which
        // keeps serving while the audit runs.
        app().handle().run_on_main([&] { EXPECT_TRUE(app().invoke("pbix_cancel")->ok); });
      };
      break;
  }
  EXPECT_EQ(analyze(model()), rejected(kCancelled)) << c.label;
  expect_nothing_kept();
  // Read only after the audit's reply, once its connection has been closed.
  const auto received = service_.received();
  if (c.at == CancelAt::LiveExchange) {
    // The connection shows the exchange was under way; how much of the head the client wrote
    // before the cancel reached it is up to timing.
    ASSERT_EQ(received.size(), 1u);
    // The request must be incomplete: the cancel cut the exchange short before the whole body was
    // sent.
    EXPECT_FALSE(whole_request(received[0])) << received[0].size() << " bytes arrived";
  } else {
    // Cancels before the exchange leave the service with no connection at all.
    EXPECT_THAT(received, ElementsAre()) << c.label;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, CancelTable,
    ::testing::Values(
        CancelCase{"before the copy", true, CancelAt::Step, AuditStep::BeforeCopy},
        CancelCase{"during the copy", true, CancelAt::CopyRead},
        CancelCase{"after the copy", true, CancelAt::Step, AuditStep::AfterCopy},
        CancelCase{"before the decode", true, CancelAt::Step, AuditStep::BeforeDecode},
        CancelCase{"before the analysis", true, CancelAt::Step, AuditStep::BeforeAnalysis},
        CancelCase{"during the live exchange", true, CancelAt::LiveExchange},
        CancelCase{"before the publish", false, CancelAt::Step, AuditStep::BeforePublish}),
    [](const ::testing::TestParamInfo<CancelCase>& info) {
      // Only letters and digits are kept, so the label before the copy becomes the name
      // beforethecopy.
      std::string name;
      for (const char ch : info.param.label) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
      }
      return name;
    });

// An Env whose first reading of the wall clock, the very first thing an audit's thread does,
// waits until the test opens the gate.
class GatedEnv : public platform::testing::EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  std::chrono::system_clock::time_point system_now() override {
    // exchange(true) lets only the first caller wait; every later call passes straight through.
    if (!passed_.exchange(true)) opened_.wait();
    return EnvWrapper::system_now();
  }
  void open() { gate_.set_value(); }

 private:
  std::promise<void> gate_;
  // A shared_future lets the clock-reading thread wait while open sets the value from another
  // thread.
  std::shared_future<void> opened_ = gate_.get_future().share();
  std::atomic<bool> passed_{false};
};

TEST(AuditCancel, CancelRightAfterTheCommandIsHonouredBeforeTheAuditThreadRuns) {
  testing::TestEnv test_env;
  // Wraps test_env's Env, so the program sees the gated clock and the test files.
  GatedEnv gated(test_env.env);
  // The program is built over the gated Env by hand, since ProgramUnderTest would use its own Env.
  auto state = std::make_shared<SharedState>(gated, std::nullopt, core::fresh_state(), true);
  auto app = testing::headless_program(state);
  const fs::path source = test_env.dir.path() / "Sales Model.pbix";
  fs::copy_file(kFixture, source);
  // Queued before the command: it runs while the audit's thread waits at its start.
  app.handle().run_on_main([&] {
    EXPECT_TRUE(app.invoke("pbix_cancel")->ok);
    // The gate opens only after the cancel was answered, so the cancel lands before the audit
    // thread's first step.
    gated.open();
  });
  EXPECT_EQ(app.invoke("pbix_analyze", fmt::format(R"({{"path":{},"destination":"downloads"}})",
                                                   json::to_compact(source.string()))),
            rejected(kCancelled));
  EXPECT_THAT(files_in(test_env.dir.path() / "Downloads"), ElementsAre());
  // Nothing was created: the cancel was seen before the copy began.
  EXPECT_EQ(gated.calls(platform::testing::EnvCall::CreateNew), 0u);
  EXPECT_EQ(app.request("report://localhost/r/1")->status, 404);
}

}  // namespace
}  // namespace tessarovine::app
