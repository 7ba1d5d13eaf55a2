#pragma once
// The working copy's parts behind copy_verified, for workcopy.cpp and the library's own tests:
// hashing a file, and sorting an OS error into the failure the user is shown.

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

#include "tessarovine/core/workcopy.hpp"
#include "tessarovine/platform/env.hpp"
#include "tessarovine/platform/os_error.hpp"
#include "tessarovine/platform/sha256.hpp"

namespace tessarovine::core {

using platform::hex_lower;

// Bytes per chunk of the copy and of its verification.
inline constexpr std::size_t kCopyChunkBytes = 1024 * 1024;

// hash_file stopped because the cancel flag was set.
struct HashCancelled {
  friend bool operator==(const HashCancelled&, const HashCancelled&) = default;
};
using HashError = std::variant<HashCancelled, platform::OsError>;

// The SHA-256 of a whole file as 64 lower-case hexadecimal characters, read in 1 MiB chunks with
// the cancel flag checked before every read.
[[nodiscard]] std::expected<std::string, HashError> hash_file(platform::Env& env,
                                                              const std::filesystem::path& path,
                                                              const std::atomic<bool>& cancel);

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
