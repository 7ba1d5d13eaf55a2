#pragma once
// Timing marks of start-up, read by the start-up benchmark. Marks made without a marks file cost
// one test each and record nothing, so a normal run leaves no trace. With a file, each mark is
// appended at once as the line "{name} {microseconds since 1970}" and flushed, so the marks
// survive however the process ends. The clock is the wall clock, the one that the page's
// performance timeline (timeOrigin) and the benchmark read too.

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "tessarovine/shell/error.hpp"

namespace tessarovine::shell {

class StartupMarks {
 public:
  // Records nothing.
  StartupMarks() = default;

  // Records into `path`, created or emptied. Failure: the file cannot be created.
  [[nodiscard]] static std::expected<StartupMarks, ShellError> to_file(
      const std::filesystem::path& path);

  // Any thread. Marks `name`, or "{name} {detail}" with a detail; neither holds a line break.
  void operator()(std::string_view name, std::string_view detail = {}) const;

  [[nodiscard]] bool recording() const { return file_ != nullptr; }

 private:
  explicit StartupMarks(std::shared_ptr<std::FILE> file) : file_(std::move(file)) {}
  std::shared_ptr<std::FILE> file_;
};

}  // namespace tessarovine::shell
