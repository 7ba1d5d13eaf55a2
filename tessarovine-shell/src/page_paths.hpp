#pragma once
// The paths the shell has handed the page, by the text the page got for each. The page sees a
// path as its display text, which loses the bytes that are not UTF-8: the text alone may name no
// file, or another one. What the page sends back is looked up here first.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace tessarovine::shell {

class PagePaths {
 public:
  // The most texts remembered; the oldest goes first. A drop or a pick hands out a few paths,
  // and the page sends one back soon after.
  static constexpr std::size_t kRemembered = 256;

  // The display text of `path`, remembered as standing for it until another path is handed out
  // under the same text. Any thread.
  [[nodiscard]] std::string hand_out(const std::filesystem::path& path);

  // The path last handed out as `text`; when none was, `text` itself as a path. Any thread.
  [[nodiscard]] std::filesystem::path resolve(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  // Only the paths whose text differs from their bytes, oldest first: any other text names its
  // path as it stands.
  std::deque<std::pair<std::string, std::filesystem::path>> lossy_;
};

}  // namespace tessarovine::shell
