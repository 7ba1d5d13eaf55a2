// The command line: --help, --version and the options of a run, and the refusal of anything else,
// before anything of the program starts.

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "app_test_support.hpp"
#include "tessarovine/app/command_line.hpp"
#include "tessarovine/app/startup.hpp"
#include "tessarovine/version.hpp"

namespace tessarovine::app {
namespace {

using ::testing::HasSubstr;
using Action = CommandLine::Action;

CommandLine run(bool automation = false, std::optional<std::string> marks = std::nullopt) {
  return CommandLine{Action::Run, automation, std::move(marks)};
}

// Help and version carry no run options, so the automation flag is false and there is no marks
// file.
CommandLine answer(Action action) { return CommandLine{action, false, std::nullopt}; }

// Arguments are read left to right: a help or version met before any bad argument wins over
// everything after it, the first of them winning, while a bad argument met first is refused.
// Options must match whole; --startup-marks takes everything after its first '=' as the file,
// which may itself hold '=' but may not be empty. Any bare word is refused as an argument.
TEST(CommandLine, ReadsTheOptionsOfARunAndAnswersHelpAndVersionFirst) {
  const std::pair<std::vector<std::string_view>, std::expected<CommandLine, std::string>> cases[] =
      {
          {{}, run()},
          {{"--automation"}, run(true)},
          {{"--startup-marks=/tmp/m.log", "--automation"}, run(true, "/tmp/m.log")},
          {{"--startup-marks=a=b"}, run(false, "a=b")},
          {{"--help"}, answer(Action::Help)},
          {{"--version"}, answer(Action::Version)},
          {{"--automation", "--version", "--help"}, answer(Action::Version)},
          {{"--help", "--no-such-option"}, answer(Action::Help)},
          {{"--no-such-option", "--help"}, std::unexpected("unknown option '--no-such-option'")},
          {{"-h"}, std::unexpected("unknown option '-h'")},
          {{"--automationx"}, std::unexpected("unknown option '--automationx'")},
          {{"--startup-marksFILE"}, std::unexpected("unknown option '--startup-marksFILE'")},
          {{"--startup-marks"},
           std::unexpected("option '--startup-marks' needs a file: --startup-marks=FILE")},
          {{"--startup-marks="},
           std::unexpected("option '--startup-marks' needs a file: --startup-marks=FILE")},
          {{"Sales.pbix"}, std::unexpected("unexpected argument 'Sales.pbix'")},
      };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(parse_command_line(args), expected) << ::testing::PrintToString(args);
  }
}

// The help text must name every option, the service variable and each folder where the state file
// may be kept; the version line is the program name followed by kVersion.
TEST(CommandLine, UsageNamesTheOptionsTheServiceAndTheStore) {
  const std::string usage = usage_text();
  for (const char* part :
       {"Usage: tessarovine [OPTION]...", "--help", "--version", "--automation",
        "--startup-marks=FILE", "TESSAROVINE_API_URL", "state.json", "LOCALAPPDATA",
        "$XDG_DATA_HOME", "~/.local/share", "Tessarovine folder"}) {
    EXPECT_THAT(usage, HasSubstr(part));
  }
  EXPECT_EQ(version_line(), fmt::format("Tessarovine {}", tessarovine::kVersion));
}

// Answered before the store is read or written and before any display is asked for.
TEST(CommandLine, ProgramAnswersHelpVersionAndRefusalsWithoutStarting) {
  struct Case {
    std::vector<std::string_view> args;
    int code;
    std::string out;
    std::string err;
  };
  // Help and version go to standard output with exit 0; a refusal writes the program name, the
  // reason and then the usage to standard error with exit 2.
  const Case cases[] = {
      {{"--help"}, 0, usage_text(), ""},
      {{"--version"}, 0, version_line() + "\n", ""},
      {{"--bogus"}, 2, "", "tessarovine: unknown option '--bogus'\n" + usage_text()},
  };
  for (const auto& c : cases) {
    testing::TestEnv test;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = run_program(c.args, test.env, {});
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << c.args.front();
    EXPECT_EQ(out, c.out) << c.args.front();
    EXPECT_EQ(err, c.err) << c.args.front();
    EXPECT_FALSE(std::filesystem::exists(test.state_file())) << c.args.front();
  }
}

// Each case runs the program in a child process whose standard output cannot take the answer,
// and reads what it wrote on standard error and its exit code.
TEST(CommandLineDeathTest, HelpAndVersionThatCannotBeWrittenTellTheWriteErrorAndGiveOne) {
  // One way to break standard output, with the OS error text expected after it.
  struct Output {
    const char* name;
    void (*take_away)();
    std::string error;
  };
  // Closing stdout makes writes fail with EBADF (9); pointing it at /dev/full makes them fail with
  // ENOSPC (28).
  const Output outputs[] = {
      {"closed", [] { ::close(STDOUT_FILENO); }, "Bad file descriptor (os error 9)"},
      {"/dev/full", [] { ::dup2(::open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO); },
       "No space left on device (os error 28)"},
  };
  testing::TestEnv test;
  for (const std::string_view option : {"--help", "--version"}) {
    const std::vector<std::string_view> args = {option};
    for (const auto& output : outputs) {
      // The block runs in a child process, so breaking stdout there leaves the test's own output
      // intact; the child must exit 1 and print exactly one write-error line.
      EXPECT_EXIT(
          {
            output.take_away();
            std::exit(run_program(args, test.env, {}));
          },
          ::testing::ExitedWithCode(1),
          ::testing::Eq("tessarovine: write error: " + output.error + "\n"))
          << option << " to " << output.name;
    }
  }
  // Neither the failed writes nor the children leave a state file behind.
  EXPECT_FALSE(std::filesystem::exists(test.state_file()));
}

}  // namespace
}  // namespace tessarovine::app
