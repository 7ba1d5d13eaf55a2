#include "page_paths.hpp"

#include <algorithm>

#include "tessarovine/platform/text.hpp"

namespace tessarovine::shell {

std::string PagePaths::hand_out(const std::filesystem::path& path) {
  std::string text = platform::display_text(path);
  std::lock_guard lock(mutex_);
  std::erase_if(lossy_, [&text](const auto& entry) { return entry.first == text; });
  if (text != path.native()) {
    lossy_.emplace_back(text, path);
    if (lossy_.size() > kRemembered) lossy_.pop_front();
  }
  return text;
}

std::filesystem::path PagePaths::resolve(std::string_view text) const {
  std::lock_guard lock(mutex_);
  const auto found =
      std::ranges::find_if(lossy_, [text](const auto& entry) { return entry.first == text; });
  return found != lossy_.end() ? found->second : std::filesystem::path(text);
}

}  // namespace tessarovine::shell
