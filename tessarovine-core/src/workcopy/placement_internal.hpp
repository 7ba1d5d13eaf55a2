#pragma once
// The rules behind the public placement functions, for placement.cpp and the library's own tests:
// copy names, the OneDrive client's configuration, and path equality and containment.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/core/placement.hpp"
#include "tessarovine/platform/env.hpp"

namespace tessarovine::core {

// The product word inside the parentheses of a copy name.
inline constexpr std::string_view kCopyNameWord = "tessarovine";
// Numbered copy names tried before the fallback number is used.
inline constexpr std::uint32_t kCopyNameCandidates = 64;

// The longest folder value taken from a OneDrive setting, in bytes with its terminating NUL: an
// account's UserFolder (260 UTF-16 units) and the Linux client's sync_dir alike.
inline constexpr std::size_t kOneDriveFolderValueBytes = 520;

// The folder that the OneDrive client for Linux keeps in sync, read through env; none when the
// client is not set up. Set up means its configuration folder exists: "onedrive" in
// $XDG_CONFIG_HOME when that is absolute, else in $HOME/.config. The folder is the sync_dir value
// of that folder's "config" file (onedrive_client_sync_dir_value), or "~/OneDrive" when the file
// cannot be read or holds no such value; a leading "~" is the home folder
// (expand_onedrive_client_home). None too for a value that is blank, that does not fit
// kOneDriveFolderValueBytes with its NUL, or that needs a home folder when HOME is unset or empty.
[[nodiscard]] std::optional<std::filesystem::path> onedrive_client_sync_dir(platform::Env& env);

// The sync_dir value of a OneDrive client configuration text, read as the client reads it: line
// by line, leading blanks ignored, lines starting with "#" or ";" skipped, a setting written as
// `key = "value"` (blanks allowed around the "=", the value running to the last quote of the line,
// only blanks after it); the last sync_dir line wins. None when no line sets it. Pure.
[[nodiscard]] std::optional<std::string> onedrive_client_sync_dir_value(std::string_view config);

// A client folder value with a leading "~" (alone or before "/") replaced by `home`; other values
// unchanged. None when the value needs the home folder and `home` is empty. Pure.
[[nodiscard]] std::optional<std::string> expand_onedrive_client_home(std::string_view value,
                                                                     std::string_view home);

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
[[nodiscard]] bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// POSIX path equality: "/" separates; repeated and trailing separators and "." components other
// than a leading one make no difference; everything else, letter case and "..", compares exactly.
[[nodiscard]] bool posix_paths_equal(std::string_view a, std::string_view b);

// Windows path equality on Windows-form text: "/" and "\" both separate; a drive letter compares
// without regard to case and every other component exactly; repeated and trailing separators and
// "." components other than a leading one make no difference. A verbatim "\\?\" path is split at
// "\" only and keeps its "." components; UNC server and share names compare exactly.
[[nodiscard]] bool windows_paths_equal(std::string_view a, std::string_view b);

// The UTF-16 units of `buffer` up to its first NUL among the first `bound` units (all `bound`
// units when none is NUL), as UTF-8 with unpaired surrogates replaced by U+FFFD.
[[nodiscard]] std::string wide_to_string(std::span<const char16_t> buffer, std::size_t bound);

}  // namespace tessarovine::core
