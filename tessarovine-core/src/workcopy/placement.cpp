/*
 * Decides where working copies go and what they are named. It covers the per-user data folder, the
 * synced-folder roots gathered from three environment variables and the environment's folder list,
 * and whether a path lies inside one of those roots. It also builds the sequence of copy names
 * that ends in fallback numbers. Containment compares lower-cased components split at both "/" and
 * "\", while root de-duplication uses POSIX equality, where letter case matters. unique_copy_path
 * walks the candidates of copy_path_candidates with the caller's existence test.
 */
#include "tessarovine/core/placement.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

#include "tessarovine/platform/text.hpp"
#include "workcopy/path_split.hpp"
#include "workcopy/placement_internal.hpp"

namespace tessarovine::core {
namespace {

ParsedPath parse_posix(std::string_view text) {
  ParsedPath parsed;
  // Only a leading "/" makes a root. has_root must be set before dots_of is called, because it
  // decides whether a leading "." survives.
  parsed.has_root = !text.empty() && text.front() == '/';
  split_components(parsed.components, text, "/", dots_of(parsed));
  return parsed;
}

std::string lowercase(std::string_view piece) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size())));
  std::string out;
  // The text is copied because toLower changes a string in place and `text` is const; the root
  // locale keeps language-specific case rules out of the mapping.
  icu::UnicodeString(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// The copy name of `source_name` with `label` ("tessarovine", "tessarovine 7") in parentheses.
std::string copy_name(std::string_view source_name, std::string_view label) {
  const std::size_t dot = source_name.rfind('.');
  // With no dot, or only a leading one as in ".env", the whole name is the stem: ".env
  // (tessarovine)". Otherwise only the last dot splits: "a.tar.gz" becomes "a.tar
  // (tessarovine).gz".
  if (dot == std::string_view::npos || dot == 0) {
    return fmt::format("{} ({})", source_name, label);
  }
  return fmt::format("{} ({}).{}", source_name.substr(0, dot), label, source_name.substr(dot + 1));
}

std::string numbered_label(std::uint64_t n) { return fmt::format("{} {}", kCopyNameWord, n); }

}  // namespace

std::optional<std::filesystem::path> working_copies_dir(platform::Env& env) {
  auto base = platform::local_data_dir(env);
  // None when the platform gives no local data folder.
  if (!base) return std::nullopt;
  return *base / "Tessarovine" / "Working copies";
}

std::vector<std::filesystem::path> onedrive_roots(platform::Env& env) {
  std::vector<std::filesystem::path> roots;
  // Environment variables come first, then the synced folders; push_path drops later duplicates,
  // so the first spelling of a root is the one kept.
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
  // The first root in order that contains `path`, as a pointer into `roots`, which is valid only
  // while that storage lives.
  return found == roots.end() ? nullptr : &*found;
}

bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto root_components = path_components(root);
  // A root with no components (empty, or only separators and ".") contains nothing; otherwise
  // every path would be inside it.
  if (root_components.empty()) return false;
  const auto components = path_components(path);
  // The size check comes first because std::equal reads as many components of `path` as the root
  // has.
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
  // An n of 0 or 1 gives the bare word, and 2 and up give the numbered label: n = 3 gives "x
  // (tessarovine 3).pbix".
  return copy_name(source_name, n <= 1 ? std::string(kCopyNameWord) : numbered_label(n));
}

std::vector<std::filesystem::path> copy_path_candidates(const std::filesystem::path& folder,
                                                        std::string_view source_name,
                                                        std::uint64_t fallback_number) {
  std::vector<std::filesystem::path> candidates;
  // 64 numbered names, then 65 fallback names (k from 0 to 64 inclusive): 129 candidates in all.
  candidates.reserve(2 * kCopyNameCandidates + 1);
  for (std::uint32_t n = 1; n <= kCopyNameCandidates; ++n) {
    candidates.push_back(folder / copy_name_candidate(source_name, n));
  }
  // Past the numbered names come the fallback number and the numbers after it: a copy made in
  // the same second must not be chosen again.
  std::uint64_t number = fallback_number;
  for (std::uint32_t k = 0; k <= kCopyNameCandidates; ++k) {
    candidates.push_back(folder / copy_name(source_name, numbered_label(number)));
    // The number stops at the maximum instead of wrapping to 0, so near the maximum the last names
    // repeat.
    if (number != std::numeric_limits<std::uint64_t>::max()) ++number;
  }
  return candidates;
}

std::filesystem::path unique_copy_path(
    const std::filesystem::path& folder, std::string_view source_name,
    std::uint64_t fallback_number,
    const std::function<bool(const std::filesystem::path&)>& exists) {
  auto candidates = copy_path_candidates(folder, source_name, fallback_number);
  // The search stops before the last candidate: when every earlier name exists, the last one is
  // returned without being tested.
  const auto free =
      std::find_if_not(candidates.begin(), std::prev(candidates.end()), std::cref(exists));
  return std::move(*free);
}

void push_path(std::vector<std::filesystem::path>& roots, const std::filesystem::path& path) {
  // An empty path is never added as a root.
  if (path.empty()) return;
  if (std::ranges::any_of(
          roots, [&](const std::filesystem::path& root) { return paths_equal(root, path); })) {
    return;
  }
  roots.push_back(path);
}

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Compares the native text, so on this platform the raw path strings are split and compared as
  // written.
  return posix_paths_equal(a.native(), b.native());
}

bool posix_paths_equal(std::string_view a, std::string_view b) {
  return parse_posix(a) == parse_posix(b);
}

}  // namespace tessarovine::core
