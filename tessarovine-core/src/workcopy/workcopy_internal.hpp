#pragma once
// The working copy's parts behind copy_verified, for workcopy.cpp and the library's own tests:
// sorting an OS error into the failure the user is shown.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "tessarovine/core/workcopy.hpp"
#include "tessarovine/platform/env.hpp"
#include "tessarovine/platform/os_error.hpp"
#include "tessarovine/platform/sha256.hpp"

namespace tessarovine::core {

using platform::hex_lower;

// Bytes per chunk of the copy and of its verification.
inline constexpr std::size_t kCopyChunkBytes = 1024 * 1024;

// The error for a failure to open or read the source, by the class that the OS error carries: a
// lock or sharing violation is Locked; a cloud-file error is OnlineOnly with "Windows error
// {code}: {text}"; anything else OnlineOnly when the source needed hydration, else Unreadable.
[[nodiscard]] WorkcopyError map_source_error(std::string name, bool needs_hydration,
                                             const platform::IoError& error);

// The error for a failure on the working copy: DiskFull for a full disk, else WriteFailed, both
// naming the destination's folder (the destination itself when it has no parent).
[[nodiscard]] WorkcopyError map_write_error(const std::filesystem::path& destination,
                                            const platform::IoError& error);

}  // namespace tessarovine::core
