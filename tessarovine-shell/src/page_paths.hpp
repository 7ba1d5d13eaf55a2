#pragma once
// The paths the shell has handed the page, by the text the page got for each. The page sees a
// path as its display text, which loses the bytes that are not UTF-8: the text alone may name no
// file, or another one, and two files of one drop may show as one text. What the page sends back
// is looked up here first, so that it names the file the page chose, or is refused.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/shell/error.hpp"

namespace tessarovine::shell {

class PagePaths {
 public:
  // How paths reach the page: the open-file dialog's answer, a drop, or a drag that entered the
  // window and may never be dropped.
  enum class Handing { DialogAnswer, Drop, Drag };

  // The most texts remembered of the handings before the latest dialog answer and the latest
  // drop, which are remembered whole however many paths they hold; the oldest goes first.
  static constexpr std::size_t kRemembered = 256;

  // The display texts of `paths`, in their order, remembered as one handing. Any thread.
  [[nodiscard]] std::vector<std::string> hand_out(std::span<const std::filesystem::path> paths,
                                                  Handing handing);

  // The path behind `text` in the latest handing that gave the page that text; when none did,
  // `text` itself as a path. Failure: in that handing the text stood for two or more paths, so
  // which one the page chose cannot be told; the error is a sentence for the user that names the
  // text. Any thread.
  [[nodiscard]] std::expected<std::filesystem::path, ShellError> resolve(
      std::string_view text) const;

 private:
  // The paths of one handing by their texts; none where a text stood for more than one path.
  using Texts = std::map<std::string, std::optional<std::filesystem::path>, std::less<>>;
  struct Handed {
    std::uint64_t order = 0;  // later handings have higher numbers
    Texts texts;
  };
  struct Remembered {
    std::uint64_t order;
    std::string text;
    std::optional<std::filesystem::path> path;
  };

  void remember(Handed handed);

  mutable std::mutex mutex_;
  std::uint64_t handings_ = 0;
  Handed latest_answer_;
  Handed latest_drop_;
  // What earlier handings gave, oldest first, at most kRemembered texts.
  std::deque<Remembered> earlier_;
};

}  // namespace tessarovine::shell
