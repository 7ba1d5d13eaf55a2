#include "tessarovine/app/command_line.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "tessarovine/app/config.hpp"
#include "tessarovine/platform/os_error.hpp"

namespace tessarovine::app {

namespace {

constexpr std::string_view kMarksOption = "--startup-marks";
constexpr int kWriteErrorExitCode = 1;

}  // namespace

std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args) {
  CommandLine line;
  for (const std::string_view arg : args) {
    if (arg == "--help" || arg == "--version") {
      CommandLine answer;
      answer.action = arg == "--help" ? CommandLine::Action::Help : CommandLine::Action::Version;
      return answer;
    }
    if (arg == "--automation") {
      line.automation = true;
    } else if (arg == kMarksOption || arg.starts_with(fmt::format("{}=", kMarksOption))) {
      const std::string_view file = arg.substr(std::min(arg.size(), kMarksOption.size() + 1));
      if (file.empty()) {
        return std::unexpected(fmt::format("option '{0}' needs a file: {0}=FILE", kMarksOption));
      }
      line.startup_marks = std::string(file);
    } else if (arg.starts_with("-")) {
      return std::unexpected(fmt::format("unknown option '{}'", arg));
    } else {
      return std::unexpected(fmt::format("unexpected argument '{}'", arg));
    }
  }
  return line;
}

std::string usage_text() {
  return fmt::format(
      "Usage: tessarovine [OPTION]...\n"
      "{} audits Power BI models in a window. It makes a verified working copy of a .pbix\n"
      "or .pbit file, decodes the copy on this computer and shows the analysis service's report\n"
      "on the model. It also formats DAX.\n"
      "\n"
      "Options:\n"
      "  --help                show this help and exit\n"
      "  --version             show the version and exit\n"
      "  --automation          let WebKitWebDriver drive the window (for end-to-end tests)\n"
      "  --startup-marks=FILE  write the timing marks of start-up to FILE\n"
      "\n"
      "Environment:\n"
      "  TESSAROVINE_API_URL   the analysis service's URL; unset or blank, a built-in sample\n"
      "                        report is shown instead\n"
      "\n"
      "Files:\n"
      "  state.json            the usage counters, in the Tessarovine folder of LOCALAPPDATA\n"
      "                        when it is set, else of $XDG_DATA_HOME, else of ~/.local/share\n",
      kProductName);
}

std::string version_line() { return fmt::format("{} {}", kProductName, kVersion); }

int print_answer(std::string_view text, std::FILE* out, std::FILE* err) {
  errno = 0;
  // A buffered stream tells most failures only when it is flushed.
  if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0) {
    return 0;
  }
  const int code = errno != 0 ? errno : EIO;
  fmt::print(err, "tessarovine: write error: {}\n",
             platform::os_error_from_errno(code).to_string());
  return kWriteErrorExitCode;
}

}  // namespace tessarovine::app
