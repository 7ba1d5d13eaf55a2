#pragma once
// Where a working copy goes: the program's own fallback folder, the folders OneDrive keeps in
// sync (a copy there would be uploaded), and the first free copy name in a folder. Nothing here
// creates, opens or changes a file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/platform/env.hpp"

namespace tessarovine::core {

// The product word inside the parentheses of a copy name.
inline constexpr std::string_view kCopyNameWord = "tessarovine";
// Numbered copy names tried before the fallback number is used.
inline constexpr std::uint32_t kCopyNameCandidates = 64;

// The fallback folder: "Tessarovine/Working copies" under the local data folder
// (platform::local_data_dir); none when no local data folder can be named. Neither created nor
// tested here.
[[nodiscard]] std::optional<std::filesystem::path> working_copies_dir(platform::Env& env);

// The synchronised OneDrive roots: the variables OneDrive, OneDriveCommercial and
// OneDriveConsumer in this order, then the UserFolder value of each account under the registry
// key Software\Microsoft\OneDrive\Accounts (at most 64 accounts, enumeration stops at the first
// name that cannot be read; an account without a readable value is skipped), then the folder of
// the OneDrive client for Linux (onedrive_client_sync_dir). No empty entry, no two equal entries
// (see push_path). Never fails: what cannot be read is left out.
[[nodiscard]] std::vector<std::filesystem::path> onedrive_roots(platform::Env& env);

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

// The first root in list order that contains `path` (path_is_inside), or null.
[[nodiscard]] const std::filesystem::path* synced_root_containing(
    const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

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

// Every path unique_copy_path may give for a copy of `source_name` in `folder`, in the order it
// asks about them: the 64 numbered candidates, then 65 names numbered from `fallback_number` on.
// The copier takes them in turn when a name it was given exists by the time it creates the copy.
[[nodiscard]] std::vector<std::filesystem::path> copy_path_candidates(
    const std::filesystem::path& folder, std::string_view source_name,
    std::uint64_t fallback_number);

// The path of a copy of `source_name` in `folder`: the first of the 64 numbered candidates for
// which `exists` is false. When all 64 exist, the number becomes `fallback_number`; should that
// name exist too, the numbers after it are asked about, 64 numbers in all, and the next one is
// taken without asking. So an existing copy is never chosen short of 128 such copies in a folder.
[[nodiscard]] std::filesystem::path unique_copy_path(
    const std::filesystem::path& folder, std::string_view source_name,
    std::uint64_t fallback_number, const std::function<bool(const std::filesystem::path&)>& exists);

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
