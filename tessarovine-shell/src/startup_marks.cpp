/*
 * Appends timestamped startup marks to a file, one line per mark: the name, the detail if any, and
 * microseconds since the epoch. Copies share the file through a shared_ptr that closes it with
 * fclose when the last copy goes.
 */
#include "tessarovine/shell/startup_marks.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tessarovine::shell {

std::expected<StartupMarks, ShellError> StartupMarks::to_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    return std::unexpected(ShellError{
        fmt::format("cannot create the marks file {}: {}", path.string(), std::strerror(errno))});
  }
  return StartupMarks(std::shared_ptr<std::FILE>(file, &std::fclose));
}

void StartupMarks::operator()(std::string_view name, std::string_view detail) const {
  if (file_ == nullptr) return;
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // One locked stdio call per line keeps lines from several threads whole.
  fmt::print(file_.get(), "{}{}{} {}\n", name, detail.empty() ? "" : " ", detail, now.count());
  // Flushing after each line keeps the marks already written if the process ends abruptly.
  std::fflush(file_.get());
}

}  // namespace tessarovine::shell
