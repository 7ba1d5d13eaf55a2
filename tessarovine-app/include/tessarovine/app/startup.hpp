#pragma once
// Start-up: the store, the endpoint, the shared state, the start-up line, then the window.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessarovine/app/shared_state.hpp"
#include "tessarovine/shell/assets.hpp"
#include "tessarovine/shell/startup_marks.hpp"

namespace tessarovine::app {

// Where start-up writes its diagnostic lines (each given without its line feed).
using DiagnosticSink = std::function<void(std::string_view line)>;

// The analysis service's URL from TESSAROVINE_API_URL: unset, not valid UTF-8, or nothing but
// white space (Unicode White_Space) gives none; otherwise the value trimmed of white space.
[[nodiscard]] std::optional<std::string> endpoint_from_env(platform::Env& env);

// The text trimmed of Unicode White_Space characters at both ends; `text` must be valid UTF-8.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// "Tessarovine {version} starting: frontend=real, analysis={transport}, model audit is free and
// unlimited, working copies default to {downloads}".
[[nodiscard]] std::string startup_line(std::string_view transport, std::string_view downloads);

// Steps up to the start-up line: loads the store (an unreadable one is reported and kept out of
// every save this launch), saves it once, reads the endpoint, builds the shared state and
// prints the start-up line. `marks` times those steps.
[[nodiscard]] std::shared_ptr<SharedState> prepare_state(platform::Env& env,
                                                         const DiagnosticSink& print,
                                                         const shell::StartupMarks& marks = {});

// The whole program: the command line, prepare_state, then the webview shell with the report
// scheme and the command dispatcher, the context built on a thread with an 8 MiB stack, and the
// event loop. `args` are the command-line arguments after the program name (parse_command_line):
// --help and --version print their text on standard output and give 0 before anything starts
// (1 when it cannot be written, print_answer), and an argument refused is told on standard error,
// followed by the usage, and gives 2.
// `before_run` sees the shared state once the window is built, just before it opens. Gives the
// exit code: 101 at a fatal stop.
[[nodiscard]] int run_program(std::span<const std::string_view> args, platform::Env& env,
                              shell::AssetTable frontend,
                              const std::function<void(SharedState&)>& before_run = {});

}  // namespace tessarovine::app
