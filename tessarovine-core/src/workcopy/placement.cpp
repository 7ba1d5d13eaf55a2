#include "tessarovine/core/placement.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

#include "tessarovine/platform/text.hpp"
#include "workcopy/placement_internal.hpp"

namespace tessarovine::core {
namespace {

bool is_separator(char c, std::string_view separators) {
  return separators.find(c) != std::string_view::npos;
}

// A path taken apart for equality: its prefix (normalised), whether a root separator follows it,
// and its components.
struct ParsedPath {
  std::string prefix;
  bool has_root = false;
  std::vector<std::string_view> components;
  friend bool operator==(const ParsedPath&, const ParsedPath&) = default;
};

// What happens to "." pieces: dropped, kept only as the first piece, or kept.
enum class Dots { Drop, KeepLeading, Keep };

// Splits `rest` at `separators` into `out`, dropping empty pieces and "." as `dots` says.
void split_components(std::vector<std::string_view>& out, std::string_view rest,
                      std::string_view separators, Dots dots) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end], separators)) ++end;
    const std::string_view piece = rest.substr(start, end - start);
    const bool keep_dot = dots == Dots::Keep || (dots == Dots::KeepLeading && out.empty());
    if (!piece.empty() && (piece != "." || keep_dot)) out.push_back(piece);
    start = end + 1;
  }
}

// A leading "." survives only in a path with neither prefix nor root.
Dots dots_of(const ParsedPath& parsed) {
  return parsed.prefix.empty() && !parsed.has_root ? Dots::KeepLeading : Dots::Drop;
}

// Takes one name off the front of `rest`, up to the next separator, and the separator with it.
std::string_view take_name(std::string_view& rest, std::string_view separators) {
  std::size_t end = 0;
  while (end < rest.size() && !is_separator(rest[end], separators)) ++end;
  const std::string_view name = rest.substr(0, end);
  rest.remove_prefix(std::min(end + 1, rest.size()));
  return name;
}

bool is_drive(std::string_view text) {
  return text.size() >= 2 && text[1] == ':' &&
         ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
}

std::string drive_prefix(char letter) {
  return {static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 'a' + 'A' : letter), ':'};
}

ParsedPath parse_posix(std::string_view text) {
  ParsedPath parsed;
  parsed.has_root = !text.empty() && text.front() == '/';
  split_components(parsed.components, text, "/", dots_of(parsed));
  return parsed;
}

ParsedPath parse_windows(std::string_view text) {
  constexpr std::string_view kBoth = "/\\";
  ParsedPath parsed;
  if (text.starts_with("\\\\?\\")) {
    // Verbatim: the text is taken as written, split at backslashes only.
    std::string_view rest = text.substr(4);
    if (rest.starts_with("UNC\\")) {
      rest.remove_prefix(4);
      const std::string_view server = take_name(rest, "\\");
      const std::string_view share = take_name(rest, "\\");
      parsed.prefix = fmt::format("\\\\?\\UNC\\{}\\{}", server, share);
      parsed.has_root = true;
    } else if (is_drive(rest)) {
      parsed.prefix = "\\\\?\\" + drive_prefix(rest[0]);
      rest.remove_prefix(2);
      parsed.has_root = !rest.empty() && rest.front() == '\\';
    } else {
      parsed.prefix = fmt::format("\\\\?\\{}", take_name(rest, "\\"));
      parsed.has_root = true;
    }
    split_components(parsed.components, rest, "\\", Dots::Keep);
    return parsed;
  }
  std::string_view rest = text;
  if (rest.size() >= 2 && is_separator(rest[0], kBoth) && is_separator(rest[1], kBoth)) {
    rest.remove_prefix(2);
    const std::string_view server = take_name(rest, kBoth);
    const std::string_view share = take_name(rest, kBoth);
    parsed.prefix = fmt::format("\\\\{}\\{}", server, share);
    parsed.has_root = true;
  } else if (is_drive(rest)) {
    parsed.prefix = drive_prefix(rest[0]);
    rest.remove_prefix(2);
    parsed.has_root = !rest.empty() && is_separator(rest.front(), kBoth);
  } else {
    parsed.has_root = !rest.empty() && is_separator(rest.front(), kBoth);
  }
  split_components(parsed.components, rest, kBoth, dots_of(parsed));
  return parsed;
}

std::string lowercase(std::string_view piece) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
  std::string out;
  icu::UnicodeString(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The copy name of `source_name` with `label` ("tessarovine", "tessarovine 7") in parentheses.
std::string copy_name(std::string_view source_name, std::string_view label) {
  const std::size_t dot = source_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return fmt::format("{} ({})", source_name, label);
  }
  return fmt::format("{} ({}).{}", source_name.substr(0, dot), label, source_name.substr(dot + 1));
}

std::string numbered_label(std::uint64_t n) { return fmt::format("{} {}", kCopyNameWord, n); }

}  // namespace

std::optional<std::filesystem::path> working_copies_dir(platform::Env& env) {
  auto base = platform::local_data_dir(env);
  if (!base) return std::nullopt;
  return *base / "Tessarovine" / "Working copies";
}

std::vector<std::filesystem::path> onedrive_roots(platform::Env& env) {
  std::vector<std::filesystem::path> roots;
  for (const std::string_view variable : {"OneDrive", "OneDriveCommercial", "OneDriveConsumer"}) {
    if (auto value = env.get_env(variable)) push_path(roots, *value);
  }
  for (const auto& folder : env.synced_folders()) push_path(roots, folder);
  return roots;
}

const std::filesystem::path* synced_root_containing(const std::filesystem::path& path,
                                                    std::span<const std::filesystem::path> roots) {
  const auto found = std::ranges::find_if(
      roots, [&](const std::filesystem::path& root) { return path_is_inside(path, root); });
  return found == roots.end() ? nullptr : &*found;
}

bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto root_components = path_components(root);
  if (root_components.empty()) return false;
  const auto components = path_components(path);
  return components.size() >= root_components.size() &&
         std::equal(root_components.begin(), root_components.end(), components.begin());
}

std::vector<std::string> path_components(const std::filesystem::path& path) {
  return split_lowercase_components(platform::display_text(path));
}

std::vector<std::string> split_lowercase_components(std::string_view text) {
  std::vector<std::string_view> pieces;
  split_components(pieces, text, "/\\", Dots::Drop);
  std::vector<std::string> out;
  out.reserve(pieces.size());
  for (const std::string_view piece : pieces) out.push_back(lowercase(piece));
  return out;
}

std::string copy_name_candidate(std::string_view source_name, std::uint32_t n) {
  return copy_name(source_name, n <= 1 ? std::string(kCopyNameWord) : numbered_label(n));
}

std::vector<std::filesystem::path> copy_path_candidates(const std::filesystem::path& folder,
                                                        std::string_view source_name,
                                                        std::uint64_t fallback_number) {
  std::vector<std::filesystem::path> candidates;
  candidates.reserve(2 * kCopyNameCandidates + 1);
  for (std::uint32_t n = 1; n <= kCopyNameCandidates; ++n) {
    candidates.push_back(folder / copy_name_candidate(source_name, n));
  }
  // Past the numbered names come the fallback number and the numbers after it: a copy made in
  // the same second must not be chosen again.
  std::uint64_t number = fallback_number;
  for (std::uint32_t k = 0; k <= kCopyNameCandidates; ++k) {
    candidates.push_back(folder / copy_name(source_name, numbered_label(number)));
    if (number != std::numeric_limits<std::uint64_t>::max()) ++number;
  }
  return candidates;
}

std::filesystem::path unique_copy_path(
    const std::filesystem::path& folder, std::string_view source_name,
    std::uint64_t fallback_number,
    const std::function<bool(const std::filesystem::path&)>& exists) {
  auto candidates = copy_path_candidates(folder, source_name, fallback_number);
  const auto free =
      std::find_if_not(candidates.begin(), std::prev(candidates.end()), std::cref(exists));
  return std::move(*free);
}

void push_path(std::vector<std::filesystem::path>& roots, const std::filesystem::path& path) {
  if (path.empty()) return;
  if (std::ranges::any_of(
          roots, [&](const std::filesystem::path& root) { return paths_equal(root, path); })) {
    return;
  }
  roots.push_back(path);
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  return posix_paths_equal(a.native(), b.native());
}

bool posix_paths_equal(std::string_view a, std::string_view b) {
  return parse_posix(a) == parse_posix(b);
}

bool windows_paths_equal(std::string_view a, std::string_view b) {
  return parse_windows(a) == parse_windows(b);
}

}  // namespace tessarovine::core
