#pragma once
// The way Env::rename_no_replace moves a file on file systems without RENAME_NOREPLACE, apart
// so that its tests need no such file system.

#include <expected>
#include <filesystem>

#include "tessarovine/platform/os_error.hpp"

namespace tessarovine::platform {

// Links `from` as `to`, which fails with EEXIST when anything stands there, then unlinks `from`;
// a failed unlink leaves both names and is not reported. Failure: the OS error of the link.
[[nodiscard]] std::expected<void, OsError> rename_by_link(const std::filesystem::path& from,
                                                          const std::filesystem::path& to);

}  // namespace tessarovine::platform
