#pragma once
// The rules behind the public placement functions, for placement.cpp and the library's own tests:
// copy names, and path equality and containment.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/core/placement.hpp"

namespace tessarovine::core {

// The product word inside the parentheses of a copy name.
inline constexpr std::string_view kCopyNameWord = "tessarovine";
// Numbered copy names tried before the fallback number is used.
inline constexpr std::uint32_t kCopyNameCandidates = 64;

// True when `root` has at least one component and the components of `path` begin with all of
// them. A path is inside a root equal to itself.
[[nodiscard]] bool path_is_inside(const std::filesystem::path& path,
                                  const std::filesystem::path& root);

// split_lowercase_components of the path's display text.
[[nodiscard]] std::vector<std::string> path_components(const std::filesystem::path& path);

// The text split at every "/" and "\", empty pieces and "." dropped (".." and "C:" kept), each
// piece lower-cased by the Unicode default full mapping (final sigma included).
[[nodiscard]] std::vector<std::string> split_lowercase_components(std::string_view text);

// Candidate `n` (from 1) for a copy of `source_name`: "Budget (tessarovine).pbix" for 1,
// "Budget (tessarovine 7).pbix" for 7. The stem ends at the last dot unless that dot is the
// first character.
[[nodiscard]] std::string copy_name_candidate(std::string_view source_name, std::uint32_t n);

// Appends `path` to `roots` unless it is empty or equal as a path (paths_equal) to an entry.
void push_path(std::vector<std::filesystem::path>& roots, const std::filesystem::path& path);

// Path equality of this platform, component by component: the POSIX rules of posix_paths_equal.
// (Windows: windows_paths_equal, workcopy/windows_path_equality.hpp.)
[[nodiscard]] bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// POSIX path equality: "/" separates; repeated and trailing separators and "." components other
// than a leading one make no difference; everything else, letter case and "..", compares exactly.
[[nodiscard]] bool posix_paths_equal(std::string_view a, std::string_view b);

}  // namespace tessarovine::core
