#include "tessarovine/app/startup.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "tessarovine/app/audit.hpp"
#include "tessarovine/app/command_line.hpp"
#include "tessarovine/app/commands.hpp"
#include "tessarovine/app/config.hpp"
#include "tessarovine/app/report_host.hpp"
#include "tessarovine/platform/text.hpp"
#include "tessarovine/platform/utf8.hpp"
#include "tessarovine/shell/app.hpp"
#include "tessarovine/shell/thread.hpp"

namespace tessarovine::app {

namespace {

constexpr int kFatalExitCode = 101;
constexpr int kUsageExitCode = 2;
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// The code points with the Unicode White_Space property.
constexpr std::array<char32_t, 25> kWhiteSpace{
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

bool is_white_space(char32_t c) { return std::ranges::find(kWhiteSpace, c) != kWhiteSpace.end(); }

// The marks of --startup-marks=FILE (the start-up benchmark's), or none.
shell::StartupMarks startup_marks(const std::optional<std::string>& file,
                                  const DiagnosticSink& print) {
  if (!file) return {};
  auto marks = shell::StartupMarks::to_file(*file);
  if (!marks) {
    print(fmt::format("tessarovine: start-up marks not recorded: {}", marks.error().to_string()));
    return {};
  }
  return std::move(*marks);
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, length] = platform::utf8::decode(text, begin);
    if (!is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = platform::utf8::start_before(text, end);
    if (!is_white_space(platform::utf8::decode(text, start).code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> endpoint_from_env(platform::Env& env) {
  const auto value = env.get_env("TESSAROVINE_API_URL");
  if (!value || !platform::utf8::is_valid(*value)) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string startup_line(std::string_view transport, std::string_view downloads) {
  return fmt::format(
      "{} {} starting: frontend=real, analysis={}, model audit is free and unlimited, working "
      "copies default to {}",
      kProductName, kVersion, transport, downloads);
}

std::shared_ptr<SharedState> prepare_state(platform::Env& env, const DiagnosticSink& print,
                                           const shell::StartupMarks& marks) {
  core::AppState stored = core::fresh_state();
  bool persist = true;
  auto loaded = core::load_state(env);
  marks("store-read");
  if (!loaded) {
    print(fmt::format(
        "tessarovine: local store unreadable ({}); running on in-memory state, so usage will not "
        "persist past this launch",
        loaded.error().to_string()));
    persist = false;
  } else if (*loaded) {
    stored = std::move(**loaded);
  }
  // Nearly every launch finds the store as the last save wrote it: then the save leaves the file
  // alone instead of waiting for a flush of the same bytes.
  if (persist) (void)core::save_state_if_changed(env, stored);
  marks("store-saved");

  auto state =
      std::make_shared<SharedState>(env, endpoint_from_env(env), std::move(stored), persist);
  const auto downloads = env.downloads_folder();
  print(startup_line(state->analysis_endpoint ? "live" : "sample",
                     downloads
                         ? platform::display_text(*downloads)
                         : std::string("a local app folder (Downloads could not be resolved)")));
  marks("startup-line");
  return state;
}

int run_program(std::span<const std::string_view> args, platform::Env& env,
                shell::AssetTable frontend, const std::function<void(SharedState&)>& before_run) {
  const auto print = [](std::string_view line) { fmt::print(stderr, "{}\n", line); };
  // The command line is answered before anything starts: no store, no display.
  const auto line = parse_command_line(args);
  if (!line) {
    fmt::print(stderr, "tessarovine: {}\n{}", line.error(), usage_text());
    return kUsageExitCode;
  }
  if (line->action == CommandLine::Action::Help) return print_answer(usage_text(), stdout, stderr);
  if (line->action == CommandLine::Action::Version) {
    return print_answer(version_line() + "\n", stdout, stderr);
  }
  const shell::StartupMarks marks = startup_marks(line->startup_marks, print);
  marks("main");
  auto shared = prepare_state(env, print, marks);

  shell::Builder builder;
  builder.register_uri_scheme(std::string(kReportScheme), report_protocol_handler(shared))
      .invoke_handler(command_handler(shared))
      .on_window_closed(cancel_audits_on_close(shared));

  std::optional<shell::AppConfig> context;
  const auto built = shell::run_on_thread_with_stack(
      kContextStackBytes, [&] { context = build_context(frontend, line->automation); });
  if (!built) {
    if (built.error().kind == shell::ThreadError::Kind::CannotCreate) {
      print(fmt::format("unable to create thread with 8MiB stack: {}", built.error().to_string()));
    } else {
      print(fmt::format("tessarovine: failed to create the generated application context: {}",
                        built.error().to_string()));
    }
    return kFatalExitCode;
  }
  marks("context-built");
  context->marks = marks;

  auto app = builder.build(std::move(*context));
  if (!app) {
    print(fmt::format("error while running {}: {}", kProductName, app.error().to_string()));
    return kFatalExitCode;
  }
  marks("shell-built");
  if (before_run) before_run(*shared);
  return app->run();
}

}  // namespace tessarovine::app
