// Start-up marks: one whole line per mark, in the order made, also from several threads; the
// shell marks the page files it serves and the commands it receives.

#include "tessarovine/shell/startup_marks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_page.hpp"
#include "tessarovine/platform/testing/temp_dir.hpp"
#include "tessarovine/shell/headless.hpp"

namespace tessarovine::shell {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// One parsed line of the marks file: the text before the last space, and the number after it.
struct Mark {
  std::string name;
  long long micros = 0;
};

class MarksFile : public ::testing::Test {
 protected:
  fs::path file() const { return folder_ / "marks"; }

  // Splits each line at its last space, so a name that contains spaces, like "request
  // /index.html", stays whole. std::stoll throws if a line has no number after that space.
  std::vector<Mark> marks() const {
    std::vector<Mark> marks;
    std::ifstream in(file());
    for (std::string line; std::getline(in, line);) {
      const auto space = line.rfind(' ');
      marks.push_back({line.substr(0, space), std::stoll(line.substr(space + 1))});
    }
    return marks;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const Mark& mark : marks()) names.push_back(mark.name);
    return names;
  }

  platform::testing::TempDir folder_;
};

// The time is taken as microseconds since the system clock's epoch before any mark, so each mark's
// time must be at least this value.
TEST_F(MarksFile, EachMarkIsOneLineOfNameAndWallClockTime) {
  const auto before = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  {
    auto marks = StartupMarks::to_file(file());
    ASSERT_TRUE(marks.has_value()) << marks.error().to_string();
    EXPECT_TRUE(marks->recording());
    (*marks)("main");
    (*marks)("request", "/index.html");
    // Written at once: readable while the process still runs.
    EXPECT_THAT(names(), ElementsAre("main", "request /index.html"));
  }
  const auto read = marks();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_GE(read[0].micros, before);
  EXPECT_GE(read[1].micros, read[0].micros);
  // A default-constructed StartupMarks reports that it is not recording.
  EXPECT_FALSE(StartupMarks().recording());
}

TEST_F(MarksFile, MarksFromManyThreadsStayWhole) {
  auto marks = StartupMarks::to_file(file());
  ASSERT_TRUE(marks.has_value());
  std::vector<std::thread> threads;
  // 4 threads each write 200 marks, which gives the 800 lines checked below.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&marks, t] {
      for (int i = 0; i < 200; ++i) (*marks)("thread", std::to_string(t));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto read = names();
  ASSERT_EQ(read.size(), 800u);
  // Each line must match the whole pattern, so two marks mixed into one line, or a line split in
  // two, fails the test.
  for (const auto& name : read) EXPECT_THAT(name, ::testing::MatchesRegex("thread [0-3]"));
}

TEST_F(MarksFile, FileThatCannotBeMadeIsAnError) {
  // The "missing" folder is never created, so the file cannot be opened.
  const auto marks = StartupMarks::to_file(folder_ / "missing/marks");
  ASSERT_FALSE(marks.has_value());
  EXPECT_THAT(marks.error().to_string(),
              ::testing::StartsWith("cannot create the marks file " +
                                    (folder_ / "missing/marks").string() + ": "));
}

TEST_F(MarksFile, ShellMarksServedPageFilesAndReceivedCommands) {
  AppConfig config = testing::test_config();
  auto marks = StartupMarks::to_file(file());
  ASSERT_TRUE(marks.has_value());
  config.marks = *marks;
  auto app = Builder()
                 .invoke_handler([](AppHandle, Invocation& call) {
                   call.resolve("null");
                   return true;
                 })
                 .build_headless(std::move(config));
  ASSERT_TRUE(app.request("tessarovine://localhost/index.html").has_value());
  ASSERT_TRUE(app.invoke("app_status").has_value());
  // A page request is marked before it is served, and the command mark follows both.
  EXPECT_THAT(names(),
              ElementsAre("request /index.html", "served /index.html", "command app_status"));
}

}  // namespace
}  // namespace tessarovine::shell
