#pragma once
// Where a working copy goes: the program's own fallback folder, the folders OneDrive keeps in
// sync (a copy there would be uploaded), and the first free copy name in a folder. Nothing here
// creates, opens or changes a file. The rules these are built from are in the library's private
// workcopy/placement_internal.hpp.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "tessarovine/platform/env.hpp"

namespace tessarovine::core {

// The fallback folder: "Tessarovine/Working copies" under the local data folder
// (platform::local_data_dir); none when no local data folder can be named. Neither created nor
// tested here.
[[nodiscard]] std::optional<std::filesystem::path> working_copies_dir(platform::Env& env);

// The synchronised OneDrive roots: the variables OneDrive, OneDriveCommercial and
// OneDriveConsumer in this order, then the folders that the system's OneDrive client keeps in
// sync (Env::synced_folders). No empty entry, no two entries equal as paths of this platform.
// Never fails: what cannot be read is left out.
[[nodiscard]] std::vector<std::filesystem::path> onedrive_roots(platform::Env& env);

// The first root in list order that contains `path` (a root of at least one component whose
// components the path's begin with; a path is inside a root equal to itself), or null.
[[nodiscard]] const std::filesystem::path* synced_root_containing(
    const std::filesystem::path& path, std::span<const std::filesystem::path> roots);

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

}  // namespace tessarovine::core
