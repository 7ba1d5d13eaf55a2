/*
 * Tests how the program starts. This covers reading the analysis endpoint from the environment,
 * the one-line start-up message, and whether the local store is created, left alone, rewritten or
 * refused. It also covers falling back to in-memory state when no data folder resolves, and how
 * save reports a failure. start drives prepare_state and collects every printed line together with
 * the SharedState it returns. Cases that could block on a special file run the same start-up in a
 * forked child under a time limit, and read its lines through a pipe. Each test uses a TestEnv
 * whose folders lie in a fresh temporary folder.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "app_test_support.hpp"
#include "tessarovine/app/startup.hpp"
#include "tessarovine/version.hpp"

namespace tessarovine::app {
namespace {

using ::testing::ElementsAre;

// Reads the whole file as raw bytes; if the file cannot be opened the stream reads nothing and the
// result is empty.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  // Missing parent folders are made first, so a store file can be placed where the temporary tree
  // has no folder yet.
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete when the function returns.
  std::ofstream(path, std::ios::binary) << text;
}

// What one start-up left behind: the state prepare_state built and each line it printed, in order.
struct Started {
  std::shared_ptr<SharedState> state;
  std::vector<std::string> lines;
};

Started start(platform::Env& env) {
  Started started;
  // Each printed line is appended in the order prepare_state emits it.
  started.state =
      prepare_state(env, [&](std::string_view line) { started.lines.emplace_back(line); });
  return started;
}

// Start-up in a child process, so that one that waits for ever or fills the memory fails the test
// at `limit` instead of stopping it: the lines it printed, or why there are none. `in_child` runs
// in the child first, to set the real environment variables that the real Env reads there.
std::expected<std::vector<std::string>, std::string> startup_lines_within(
    platform::Env& env, std::chrono::milliseconds limit, const std::function<void()>& in_child) {
  int out[2];
  // With O_CLOEXEC the pipe ends do not leak into any program started later. This matters because
  // the parent waits for end of file, which comes only when every copy of the write end is closed.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected("no pipe to the child");
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected("no child process");
  // The child closes the read end, applies the environment, runs start-up and writes its lines. It
  // leaves with _exit, so the copied test framework runs no teardown and no atexit handlers.
  if (child == 0) {
    ::close(out[0]);
    in_child();
    std::string text;
    for (const auto& line : start(env).lines) text += line + '\n';
    // write may take fewer bytes than asked, so the loop resumes at the offset reached. A failed
    // or zero write exits with status 1, which the parent reports as a failed start-up.
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(out[1], text.data() + at, text.size() - at);
      if (n <= 0) ::_exit(1);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  // The parent has closed its write end, so a read of 0 means the child's copy is closed too. The
  // deadline is fixed once, so the time given to each poll shrinks from one round to the next.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  bool ended = false;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // If the time runs out before end of file, the loop leaves with ended still false, and the
    // child is then killed.
    if (left.count() <= 0) break;
    pollfd ready{.fd = out[0], .events = POLLIN, .revents = 0};
    // On a timeout or an interrupted poll the loop goes round again; the deadline check above
    // decides whether to stop.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    // A read error also leaves ended false, so it is reported the same way as a timeout.
    if (n < 0) break;
    // A read of 0 is end of file; appending those 0 bytes adds nothing.
    ended = n == 0;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // SIGKILL cannot be caught, so even a child stuck in a blocking open or read ends, and waitpid
  // below returns.
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ended)
    return std::unexpected(fmt::format("start-up had not ended after {} ms", limit.count()));
  // A child that ended by a signal or with a non-zero status gives this message and no lines.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::unexpected("start-up failed");
  std::vector<std::string> lines;
  // Every line the child wrote ends in a newline, so each find here succeeds and no empty entry
  // follows the last line. Empty output gives no lines.
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t end = text.find('\n', begin);
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// The downloads text that startup_line is given when no Downloads folder resolves.
constexpr std::string_view kNoDownloads = "a local app folder (Downloads could not be resolved)";

TEST(EndpointFromEnv, TrimsWhiteSpaceAndTreatsBlankAsNone) {
  testing::TestEnv test;
  // Each pair is the variable's value (unset when nullopt) and the endpoint expected. White space
  // around the value is trimmed, and a blank value becomes none. Other text is kept even when it
  // is not a URL, and text that is not UTF-8 gives none.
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
  // One TestEnv is reused; each case overwrites the variable, so no case depends on the one before
  // it.
  for (const auto& [value, expected] : cases) {
    test.env.set_env("TESSAROVINE_API_URL", value);
    // value_or marks an unset case in the failure message.
    EXPECT_EQ(endpoint_from_env(test.env), expected) << value.value_or("<unset>");
  }
}

TEST(Startup, LineNamesTransportAndDownloads) {
  // The line is built from the transport name, here sample, and the text of the Downloads folder.
  EXPECT_EQ(startup_line("sample", "/home/u/Downloads"),
            fmt::format("Tessarovine {} starting: frontend=real, analysis=sample, model audit is "
                        "free and unlimited, working copies default to /home/u/Downloads",
                        tessarovine::kVersion));
}

TEST(Startup, FreshMachineWritesTheStoreSilently) {
  testing::TestEnv test;
  // The padded value is trimmed as in the endpoint cases, and an endpoint makes the transport
  // live.
  test.env.set_env("TESSAROVINE_API_URL", " https://svc.example ");
  const auto started = start(test.env);
  // Only the start-up line is printed: a missing store is created without any warning.
  EXPECT_THAT(started.lines,
              ElementsAre(startup_line("live", (test.dir.path() / "Downloads").string())));
  EXPECT_TRUE(started.state->persist_store);
  EXPECT_EQ(started.state->analysis_endpoint, "https://svc.example");
  // No report has been numbered or published yet.
  EXPECT_EQ(started.state->report_seq.load(), 0u);
  EXPECT_FALSE(started.state->last_report.with_lock(
      [](const std::optional<std::string>& latest) { return latest.has_value(); }));
  // The store file exists straight after start-up, before any explicit save.
  EXPECT_TRUE(std::filesystem::exists(test.state_file()));
}

TEST(Startup, ReadableStoreIsLeftInOrBroughtToItsWrittenForm) {
  core::AppState state = core::fresh_state();
  core::record_tool_run(state, "dax", 1700000000);
  state.ads.dismissed_epoch["promo"] = 5;
  // The serializer's output is the written form that a readable store is compared with on disk.
  const std::string written = core::serialize_state(state);
  // Each case is the file's content and whether start-up must rewrite it. The exact written form
  // is left alone. The same text with three leading bytes, and a hand-written text with an extra
  // member, both load to the same state but differ from the written form.
  const std::pair<std::string, bool> cases[] = {
      {written, false},
      {"\xEF\xBB\xBF" + written, true},
      {R"({"version":1,"extra":[1],"usage":{"dax":{"runs":1,"last_run_epoch":1700000000}},)"
       R"("ads":{"last_shown_epoch":{},"dismissed_epoch":{"promo":5},"shown_in_session":{}}})",
       true},
  };
  // A fresh TestEnv for each case, so the rename count belongs to that case alone.
  for (const auto& [before, rewritten] : cases) {
    testing::TestEnv test;
    write_file(test.state_file(), before);
    const auto started = start(test.env);
    // A readable store prints no warning, even when it is rewritten.
    EXPECT_EQ(started.lines.size(), 1u) << before;
    EXPECT_EQ(started.state->store.with_lock([](const core::AppState& s) { return s; }), state)
        << before;
    EXPECT_EQ(read_file(test.state_file()), written) << before;
    // A rewrite is counted by renames: one when the text differed, none when it already matched.
    EXPECT_EQ(test.env.calls(platform::testing::EnvCall::Rename), rewritten ? 1u : 0u) << before;
  }
}

TEST(Startup, NoDataFolderRunsInMemoryAndNeverSaves) {
  testing::TestEnv test;
  // With all three base variables unset and no Downloads folder, no local data folder can be
  // resolved.
  test.env.set_env("LOCALAPPDATA", std::nullopt);
  test.env.set_env("XDG_DATA_HOME", std::nullopt);
  test.env.set_env("HOME", std::nullopt);
  test.env.set_downloads_folder(std::nullopt);
  const auto started = start(test.env);
  // The store warning comes before the start-up line. The transport is sample because TestEnv sets
  // no analysis service.
  EXPECT_THAT(started.lines,
              ElementsAre("tessarovine: local store unreadable (could not resolve a local data "
                          "directory); running on in-memory state, so usage will not persist past "
                          "this launch",
                          startup_line("sample", kNoDownloads)));
  EXPECT_FALSE(started.state->persist_store);
  // CreateNew calls are counted before and after save; equal counts show that save wrote nothing
  // while persist_store is false.
  const auto writes = test.env.calls(platform::testing::EnvCall::CreateNew);
  started.state->save();
  EXPECT_EQ(test.env.calls(platform::testing::EnvCall::CreateNew), writes);
}

TEST(Startup, UnreadableStoreIsReportedAndLeftByteForByte) {
  testing::TestEnv test;
  // A lone brace cannot be parsed, so the store is unreadable.
  write_file(test.state_file(), "{");
  const auto started = start(test.env);
  ASSERT_EQ(started.lines.size(), 2u);
  // Only the start and the end are fixed; the JSON parser's own message sits between them.
  EXPECT_THAT(started.lines[0],
              ::testing::StartsWith("tessarovine: local store unreadable (json: "));
  EXPECT_THAT(started.lines[0],
              ::testing::EndsWith("); running on in-memory state, so usage will not persist past "
                                  "this launch"));
  // Usage is recorded and saved, yet the file that could not be read must keep its exact bytes.
  started.state->store.with_lock(
      [](core::AppState& s) { core::record_tool_run(s, "dax", 1700000000); });
  started.state->save();
  EXPECT_EQ(read_file(test.state_file()), "{");
}

// A named pipe or a link to /dev/zero where the store or user-dirs.dirs belongs is refused at
// once: start-up ends within moments, the store's refusal in its line, the Downloads folder
// falling back to $HOME/Downloads as for a missing user-dirs.dirs, the special file untouched.
TEST(Startup, SpecialFilesWhereSettingsBelongNeitherBlockNorFillTheMemory) {
  // pipe, zero and user_dirs each put something at a given path: a FIFO, a symlink to /dev/zero,
  // or a regular user-dirs.dirs that names another download folder.
  const auto pipe = [](const std::filesystem::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  };
  const auto zero = [](const std::filesystem::path& path) {
    std::filesystem::create_symlink("/dev/zero", path);
  };
  const auto user_dirs = [](const std::filesystem::path& path) {
    write_file(path, "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  };
  struct Case {
    std::string_view what;
    bool at_store;  // else at user-dirs.dirs
    std::function<void(const std::filesystem::path&)> put;
    // The type the file must still have afterwards, read without following links.
    std::filesystem::file_type left;
    bool store_refused;
    // Relative to home; the expected start-up line joins the two.
    std::string_view downloads;  // under the home folder
  };
  using Type = std::filesystem::file_type;
  // The last case is the control: an ordinary user-dirs.dirs is read and its folder used. This
  // shows that the fallback in the other cases comes from refusing the special file.
  const Case cases[] = {
      {"a named pipe at state.json", true, pipe, Type::fifo, true, "Downloads"},
      {"a link to /dev/zero at state.json", true, zero, Type::symlink, true, "Downloads"},
      {"a named pipe at user-dirs.dirs", false, pipe, Type::fifo, false, "Downloads"},
      {"a link to /dev/zero at user-dirs.dirs", false, zero, Type::symlink, false, "Downloads"},
      {"a user-dirs.dirs that names a folder", false, user_dirs, Type::regular, false, "Fetched"},
  };
  for (const Case& c : cases) {
    testing::TestEnv test;
    const std::filesystem::path home = test.dir.path() / "home";
    const std::filesystem::path config = test.dir.path() / "config";
    // Both download folders exist under home, and the store's folder is made so a special file can
    // be placed at state.json.
    std::filesystem::create_directories(home / "Downloads");
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(test.state_file().parent_path());
    const std::filesystem::path file = c.at_store ? test.state_file() : config / "user-dirs.dirs";
    c.put(file);
    // From here folder lookups use the real environment, so the HOME and XDG_CONFIG_HOME set in
    // the child decide where the store's neighbours and Downloads are looked for.
    test.env.use_real_folders();
    // Five seconds bounds a start-up that would wait for a writer on the FIFO or read /dev/zero
    // without end.
    const auto lines = startup_lines_within(test.env, std::chrono::seconds(5), [&] {
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    });
    // A timeout or a failed child is recorded, and the remaining cases still run.
    if (!lines) {
      ADD_FAILURE() << c.what << ": " << lines.error();
      continue;
    }
    std::vector<std::string> expected;
    if (c.store_refused) {
      // The refusal names the store's path and says it is not a regular file, for the FIFO and for
      // the link alike.
      expected.push_back(fmt::format(
          "tessarovine: local store unreadable (io: {} is not a regular file); running on "
          "in-memory state, so usage will not persist past this launch",
          test.state_file().string()));
    }
    expected.push_back(startup_line("sample", (home / c.downloads).string()));
    EXPECT_EQ(*lines, expected) << c.what;
    // symlink_status does not follow the link, so this shows the special file was neither replaced
    // nor removed.
    EXPECT_EQ(std::filesystem::symlink_status(file).type(), c.left) << c.what;
  }
}

TEST(ShellSave, FailureIsPrintedAndGoesNoFurther) {
  testing::TestEnv test;
  // A file stands where the store's folder belongs.
  write_file(test.dir.path() / "Tessarovine", "in the way");
  // Built directly with persist_store true, so save attempts the write that the file in the way
  // makes fail.
  SharedState state(test.env, std::nullopt, core::fresh_state(), true);
  ::testing::internal::CaptureStderr();
  state.save();
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(printed, ::testing::StartsWith("tessarovine: store save failed: io: "));
  EXPECT_THAT(printed, ::testing::EndsWith(")\n"));
  // Exactly one newline: the failure becomes a single printed line.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

TEST(ShellSave, WritesTheStateRecordedLast) {
  testing::TestEnv test;
  SharedState state(test.env, std::nullopt, core::fresh_state(), true);
  state.store.with_lock([](core::AppState& s) { core::record_tool_run(s, "dax", 1700000000); });
  state.save();
  const auto loaded = core::load_state(test.env);
  // The result is nested: the outer layer holds whether reading succeeded, the inner whether a
  // store was there; both must hold before usage is read.
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->usage.at("dax").runs, 1u);
}

}  // namespace
}  // namespace tessarovine::app
