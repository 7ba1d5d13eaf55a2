// Whole audits through pbix_analyze on the shell's headless backend: real files in a temporary
// folder, the real copier, decoder, analysis client and report host, faults and clocks through
// the Env.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app_test_support.hpp"
#include "tessarovine/app/audit.hpp"
#include "tessarovine/core/placement.hpp"
#include "tessarovine/core/store.hpp"
#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/platform/sha256.hpp"

namespace tessarovine::app {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// 2026-01-01T00:00:00Z: the copy names' fallback number and the usage record's time.
constexpr std::int64_t kNow = 1'767'225'600;

const fs::path kFixture = fs::path(TESSAROVINE_TEST_DATA) / "audit" / "model.pbix";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha256_of(std::string_view bytes) {
  return platform::hex_lower(platform::sha256(std::as_bytes(std::span(bytes))));
}

std::string json_quoted(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}

shell::Reply rejected(std::string_view message) {
  return shell::Reply{false, json_quoted(message)};
}

std::vector<std::string> names_of(const std::vector<shell::CapturedEvent>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.event);
  return names;
}

std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

json::Value parsed(const std::optional<shell::Reply>& reply) {
  EXPECT_TRUE(reply.has_value());
  if (!reply) return {};
  EXPECT_TRUE(reply->ok) << reply->json;
  auto value = json::parse(reply->json);
  EXPECT_TRUE(value.has_value()) << reply->json;
  return value ? *value : json::Value{};
}

class Audit : public ::testing::Test {
 protected:
  explicit Audit(std::optional<std::string> endpoint = std::nullopt)
      : program_(std::move(endpoint)) {
    env().set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(kNow)));
    env().set_steady_now(std::chrono::steady_clock::time_point(std::chrono::hours(1)));
    fs::create_directories(models());
    fs::copy_file(kFixture, model());
  }

  platform::EnvWrapper& env() { return program_.test_env.env; }
  Shell& shell() { return *program_.shell; }
  shell::HeadlessApp& app() { return program_.app; }
  fs::path root() const { return program_.test_env.dir.path(); }
  fs::path models() const { return root() / "models"; }
  fs::path model() const { return models() / "Sales Model.pbix"; }
  fs::path downloads() const { return root() / "Downloads"; }
  fs::path working_copies() const { return root() / "Tessarovine" / "Working copies"; }

  std::optional<shell::Reply> analyze(const fs::path& path,
                                      std::string_view destination = "downloads") {
    return app().invoke("pbix_analyze",
                        fmt::format(R"({{"path":{},"destination":{}}})", json_quoted(path.string()),
                                    json_quoted(destination)));
  }

  std::uint64_t audit_runs() {
    std::lock_guard lock(shell().store.mutex);
    const auto& usage = shell().store.value.usage;
    const auto found = usage.find("pbix-audit");
    return found == usage.end() ? 0 : found->second.runs;
  }

  testing::ProgramUnderTest program_;
};

TEST_F(Audit, SampleAuditRepliesTheSummaryAndPublishesTheBanneredPage) {
  const auto reply = analyze(model());
  const fs::path copy = downloads() / "Sales Model (tessarovine).pbix";
  const std::string bytes = read_file(kFixture);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(
      *reply,
      (shell::Reply{
          true,
          fmt::format(R"({{"report":{{"report_url":"report://localhost/r/1",)"
                      R"("file_name":"Sales Model.pbix","original_path":{},)"
                      R"("working_copy":{{"path":{},"bytes":{},"sha256":"{}","elapsed_ms":0,)"
                      R"("hydrated":false}},"hydrated":false,"redirected":null,"source_bytes":{},)"
                      R"("tables":2,"columns":3,"measures":2,"relationships":1,"parts":5,)"
                      R"("origin":"sample","understood_schema":1}},"ad":null}})",
                      json_quoted(model().string()), json_quoted(copy.string()), bytes.size(),
                      sha256_of(bytes), bytes.size())}));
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

  EXPECT_EQ(audit_runs(), 1u);
  const auto saved = core::load_state(env());
  ASSERT_TRUE(saved.has_value() && saved->has_value());
  EXPECT_EQ((*saved)->usage.at("pbix-audit"), (core::UsageCounter{1, kNow}));
}

TEST_F(Audit, EventsComeInOrderWithTheirPayloads) {
  ASSERT_TRUE(analyze(model(), "same-folder")->ok);
  const auto events = app().take_events();
  const std::string bytes = read_file(kFixture);
  const fs::path copy = models() / "Sales Model (tessarovine).pbix";
  const CopyPlan plan{model().string(),  "Sales Model.pbix", copy.string(),
                      models().string(), bytes.size(),       false,
                      std::nullopt};
  const core::WorkingCopy done{copy.string(), bytes.size(), sha256_of(bytes), 0, false};
  EXPECT_THAT(
      events,
      ElementsAre(
          shell::CapturedEvent{"copy:start", to_json(plan)},
          shell::CapturedEvent{
              "copy:status",
              json_quoted("Copying Sales Model.pbix locally so your original is never "
                          "modified.")},
          shell::CapturedEvent{"copy:progress", to_json(CopyProgress{0, bytes.size()})},
          shell::CapturedEvent{"copy:progress", to_json(CopyProgress{bytes.size(), bytes.size()})},
          shell::CapturedEvent{"copy:done", to_json(done)}));
}

TEST_F(Audit, CopyPathIsTheCanonicalPathOfTheCopy) {
  fs::create_directories(root() / "real");
  fs::create_directory_symlink(root() / "real", root() / "linked");
  env().set_downloads_folder(root() / "linked");
  const auto summary = parsed(analyze(model()));
  const std::string canonical = (root() / "real" / "Sales Model (tessarovine).pbix").string();
  const auto events = app().take_events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_THAT(
      events[0].payload_json,
      HasSubstr(json_quoted((root() / "linked" / "Sales Model (tessarovine).pbix").string())));
  EXPECT_THAT(events[4].payload_json, HasSubstr(json_quoted(canonical)));
  EXPECT_EQ(summary.find("report")->find("working_copy")->find("path")->as_string(), canonical);
}

TEST_F(Audit, PlaceholderSourceIsHydratedWithTheOneDriveSentence) {
  env().set_file_attributes(model(), 0x1000);
  const auto summary = parsed(analyze(model()));
  EXPECT_TRUE(summary.find("report")->find("hydrated")->as_bool());
  EXPECT_TRUE(summary.find("report")->find("working_copy")->find("hydrated")->as_bool());
  const auto events = app().take_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_THAT(events[0].payload_json, HasSubstr(R"("needs_hydration":true)"));
  EXPECT_EQ(events[1].payload_json, json_quoted(copy_status_sentence("Sales Model.pbix", true)));
}

TEST_F(Audit, TwoAuditsAreNumberedOneAndTwoAndTheHostServesTheLatest) {
  EXPECT_EQ(parsed(analyze(model())).find("report")->find("report_url")->as_string(),
            "report://localhost/r/1");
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
  EXPECT_THAT(files_in(downloads()),
              ElementsAre("Sales Model (tessarovine 2).pbix", "Sales Model (tessarovine).pbix"));
}

TEST_F(Audit, CancelBeforeTheAuditIsForgotten) {
  ASSERT_TRUE(app().invoke("pbix_cancel")->ok);
  EXPECT_TRUE(analyze(model())->ok);
  EXPECT_FALSE(shell().cancel_requested.load());
}

TEST_F(Audit, CancelDuringTheCopyKeepsNoCopy) {
  // At the copier's first read the audit thread waits while the main thread answers a
  // pbix_cancel from the page: the main loop keeps serving commands while an audit runs.
  std::promise<bool> cancel_answered;
  auto answered = cancel_answered.get_future();
  shell::AppHandle handle = app().handle();
  env().on_call([&, handle](platform::EnvCall call, std::size_t n) {
    if (call != platform::EnvCall::Read || n != 1) return;
    handle.run_on_main([&] {
      const auto reply = app().invoke("pbix_cancel");
      cancel_answered.set_value(reply && reply->ok);
    });
    answered.wait();
  });
  EXPECT_EQ(analyze(model()), rejected("Cancelled. No working copy was kept."));
  EXPECT_TRUE(answered.get());
  EXPECT_THAT(files_in(downloads()), ElementsAre());
  EXPECT_THAT(names_of(app().take_events()), ::testing::Not(::testing::Contains("copy:done")));
  EXPECT_EQ(app().request("report://localhost/r/1")->status, 404);
  EXPECT_EQ(audit_runs(), 0u);
}

TEST_F(Audit, MissingSourceEmitsNothingAndMakesNoFolder) {
  const fs::path missing = models() / "Gone.pbix";
  EXPECT_EQ(analyze(missing),
            rejected("Gone.pbix could not be read: No such file or directory (os error 2)"));
  EXPECT_THAT(app().take_events(), ElementsAre());
  EXPECT_FALSE(fs::exists(downloads()));
}

TEST_F(Audit, DecoderFailureKeepsTheCopyAndThePreviousPage) {
  program_.publish("<p>previous audit</p>");
  const fs::path text = models() / "Notes.pbix";
  std::ofstream(text) << "not a zip";
  const fs::path copy = downloads() / "Notes (tessarovine).pbix";
  const auto expected = pbix::decode_pbix(copy.string(), std::as_bytes(std::span("not a zip", 9)));
  ASSERT_FALSE(expected.has_value());
  EXPECT_EQ(analyze(text), rejected(expected.error().to_string()));
  EXPECT_THAT(expected.error().to_string(), ::testing::StartsWith("not a pbix container: "));
  EXPECT_EQ(read_file(copy), "not a zip");
  EXPECT_EQ(names_of(app().take_events()).back(), "copy:done");
  EXPECT_EQ(app().request("report://localhost/r/1")->body, "<p>previous audit</p>");
  EXPECT_EQ(shell().report_seq.load(), 0u);
  EXPECT_EQ(audit_runs(), 0u);
}

TEST_F(Audit, UnresolvedDownloadsGoesToTheWorkingCopiesFolder) {
  env().set_downloads_folder(std::nullopt);
  const auto summary = parsed(analyze(model()));
  EXPECT_EQ(summary.find("report")->find("redirected")->as_string(),
            fmt::format("Your Downloads folder could not be resolved, so the working copy went to "
                        "{} instead.",
                        working_copies().string()));
  EXPECT_THAT(files_in(working_copies()), ElementsAre("Sales Model (tessarovine).pbix"));
}

TEST_F(Audit, UnresolvedDownloadsWithoutLocalDataFolderFails) {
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
  env().set_env("OneDriveCommercial", synced.string());

  const auto summary = parsed(analyze(reports / "Board.pbix", "same-folder"));
  EXPECT_EQ(summary.find("report")->find("redirected")->as_string(),
            fmt::format("{} is inside the synced folder {}, so the working copy went to {} "
                        "instead. Writing it there would have uploaded a second copy of your "
                        "model.",
                        reports.string(), synced.string(), working_copies().string()));
  EXPECT_THAT(files_in(reports), ElementsAre("Board.pbix"));
  EXPECT_THAT(files_in(working_copies()), ElementsAre("Board (tessarovine).pbix"));
  EXPECT_THAT(app().take_events().front().payload_json,
              HasSubstr(fmt::format(R"("copy_dir":{})", json_quoted(working_copies().string()))));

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
  env().set_free_space(0);
  env().inject({.call = platform::EnvCall::FreeSpace, .error_code = EIO, .repeat = true});
  EXPECT_TRUE(analyze(model())->ok);
}

TEST_F(Audit, FolderThatCannotBeMadeFailsWithItsError) {
  std::ofstream(root() / "blocked") << "a file";
  env().set_downloads_folder(root() / "blocked" / "Downloads");
  EXPECT_EQ(analyze(model()),
            rejected(fmt::format("The working copy could not be written to {}: File exists (os "
                                 "error 17). Choose a different folder or check the "
                                 "permissions on that one.",
                                 (root() / "blocked" / "Downloads").string())));
}

TEST_F(Audit, ArgumentsAreReadInOrderAndDestinationExactly) {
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
  EXPECT_THAT(app().take_events(), ElementsAre());
}

TEST(AuditThread, MissingSharedStateFailsTheAuditThread) {
  auto app = shell::Builder().invoke_handler(invoke_handler).build_headless({});
  EXPECT_EQ(app.invoke("pbix_analyze", R"({"path":"/x.pbix","destination":"downloads"})"),
            rejected("the audit thread failed: state not managed: tessarovine::Shell"));
}

// A real analysis service on loopback that checks what the audit posts.
class LiveService {
 public:
  LiveService() {
    server_.Post("/analyze", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = json::parse(req.body);
      const bool well_formed = req.get_header_value("content-type") == "application/json" &&
                               req.get_header_value("x-tessarovine-schema") == "1" && body &&
                               body->find("source")->find("file_name")->as_string() ==
                                   "Sales Model (tessarovine).pbix" &&
                               body->find("model")->find("tables")->as_array().size() == 2 &&
                               body->find("parts")->as_array().size() == 5;
      {
        std::lock_guard lock(mutex_);
        posted_ = req.body;
      }
      if (!well_formed) {
        res.status = 400;
        res.set_content("unexpected request", "text/plain");
        return;
      }
      res.set_header("x-schema-version", "3");
      res.set_content("<html><body><h1>Service report</h1></body></html>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~LiveService() {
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
  const auto posted = json::parse(service_.posted());
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(posted->find("source")->find("sha256")->as_string(), sha256_of(read_file(kFixture)));
}

}  // namespace
}  // namespace tessarovine::app
