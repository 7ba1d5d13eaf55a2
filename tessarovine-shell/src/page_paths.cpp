/*
 * Records each handing of paths to the page as a map from display text to path, and resolves texts
 * the page sends back against the newest handing that contains them. The latest dialog answer and
 * the latest drop are kept whole; a handing they replace, and every drag, is flattened into a
 * capped list of earlier entries, oldest dropped first.
 */
#include "page_paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tessarovine/platform/text.hpp"

namespace tessarovine::shell {

namespace {

ShellError ambiguous(std::string_view text) {
  return ShellError{fmt::format(
      "{} stands for more than one of the files you chose: their names differ only in characters "
      "that cannot be shown. Rename the one you want, or its folder, and choose it again.",
      text)};
}

}  // namespace

std::vector<std::string> PagePaths::hand_out(std::span<const std::filesystem::path> paths,
                                             Handing handing) {
  std::vector<std::string> shown;
  shown.reserve(paths.size());
  Handed handed;
  for (const auto& path : paths) {
    std::string text = platform::display_text(path);
    const auto [entry, added] = handed.texts.try_emplace(text, path);
    // A second, different path with the same text marks the text ambiguous by emptying its entry;
    // the same path repeated leaves it resolvable.
    if (!added && entry->second && entry->second->native() != path.native()) entry->second.reset();
    shown.push_back(std::move(text));
  }
  std::lock_guard lock(mutex_);
  // Order numbers are taken under the lock, so they rise in the order the handings are stored.
  handed.order = ++handings_;
  switch (handing) {
    case Handing::DialogAnswer:
      remember(std::exchange(latest_answer_, std::move(handed)));
      break;
    case Handing::Drop:
      remember(std::exchange(latest_drop_, std::move(handed)));
      break;
    case Handing::Drag:
      remember(std::move(handed));
      break;
  }
  return shown;
}

void PagePaths::remember(Handed handed) {
  for (auto& [text, path] : handed.texts) {
    earlier_.push_back(Remembered{handed.order, text, std::move(path)});
  }
  while (earlier_.size() > kRemembered) earlier_.pop_front();
}

std::expected<std::filesystem::path, ShellError> PagePaths::resolve(std::string_view text) const {
  std::lock_guard lock(mutex_);
  std::uint64_t latest = 0;
  const std::optional<std::filesystem::path>* found = nullptr;
  const auto consider = [&](std::uint64_t order, const std::optional<std::filesystem::path>& path) {
    if (order > latest) {
      latest = order;
      found = &path;
    }
  };
  // Each of the three sources yields at most one candidate and the highest order wins; in earlier_
  // only the newest match counts, since newer entries sit at the back.
  for (const Handed* handed : {&latest_answer_, &latest_drop_}) {
    if (const auto entry = handed->texts.find(text); entry != handed->texts.end()) {
      consider(handed->order, entry->second);
    }
  }
  const auto earlier = std::find_if(earlier_.rbegin(), earlier_.rend(),
                                    [text](const Remembered& entry) { return entry.text == text; });
  if (earlier != earlier_.rend()) consider(earlier->order, earlier->path);

  if (found == nullptr) return std::filesystem::path(text);
  if (!*found) return std::unexpected(ambiguous(text));
  return **found;
}

}  // namespace tessarovine::shell
