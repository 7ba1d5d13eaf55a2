#pragma once
// The program's command line: what it asks for, and the texts of --help and --version.

#include <cstdio>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarovine::app {

struct CommandLine {
  enum class Action { Run, Help, Version };
  Action action = Action::Run;
  // --automation: WebKitWebDriver may drive the window.
  bool automation = false;
  // --startup-marks=FILE: the file that start-up's timing marks go to.
  std::optional<std::string> startup_marks;
  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// Reads the arguments after the program name, in order: --help and --version answer at once, so
// what follows them is not read; --automation and --startup-marks=FILE set what the run uses.
// The program takes no other option and no operand: the error names the first argument refused.
[[nodiscard]] std::expected<CommandLine, std::string> parse_command_line(
    std::span<const std::string_view> args);

// What --help prints: the program, its options, TESSAROVINE_API_URL and where state.json lives.
[[nodiscard]] std::string usage_text();

// What --version prints: "Tessarovine {version}".
[[nodiscard]] std::string version_line();

// Writes the answer of --help or --version to `out` and flushes it. Gives the exit code: 0 once
// the whole text is written; 1 when it cannot be (a closed standard output, a full disk), after
// "tessarovine: write error: {message} (os error {code})" on `err`.
[[nodiscard]] int print_answer(std::string_view text, std::FILE* out, std::FILE* err);

}  // namespace tessarovine::app
