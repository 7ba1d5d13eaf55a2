#pragma once
// When two Windows-form paths are the same path, as the copy placement of the Windows build
// compares them: a pure function, so that it is tested here with Windows-form path text. This
// platform's own equality is in placement_internal.hpp; a Windows build takes the function here
// in place of its counterpart there:
//   paths_equal   windows_paths_equal
// The Windows build's decisions about its files and its registry (error codes, attributes, the
// OneDrive accounts, the extended-length prefix) are in
// tessarovine/platform/windows_files_and_registry.hpp.

#include <string_view>

namespace tessarovine::core {

// Windows path equality on Windows-form text: "/" and "\" both separate; a drive letter compares
// without regard to case and every other component exactly; repeated and trailing separators and
// "." components other than a leading one make no difference. A verbatim "\\?\" path is split at
// "\" only and keeps its "." components; UNC server and share names compare exactly.
[[nodiscard]] bool windows_paths_equal(std::string_view a, std::string_view b);

}  // namespace tessarovine::core
