// Path equality of the Windows build's copy placement, on Windows-form path text.

#include "workcopy/windows_path_equality.hpp"

#include <gtest/gtest.h>

namespace tessarovine::core {
namespace {

TEST(WindowsPathEquality, ComponentByComponentWithDriveLettersInAnyCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool expected;
  };
  const Case cases[] = {
      {"C:\\Users\\user\\OneDrive", "c:/Users/user/OneDrive/", true},
      {"C:\\Users\\User\\OneDrive", "C:\\Users\\user\\OneDrive", false},
      {"C:\\a\\\\b\\.\\c", "C:/a/b/c", true},
      {".\\a", "a", false},
      {".\\a", "./a/", true},
      {"a\\..\\b", "b", false},
      {"C:\\a", "C:a", false},
      {"C:\\a", "D:\\a", false},
      {"\\\\server\\share\\x", "//server/share/x/", true},
      {"\\\\server\\share", "\\\\SERVER\\share", false},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\c:\\a\\.\\b", true},
      {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b", false},
      {"\\\\?\\C:\\a", "C:\\a", false},
      {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", false},
      {"\\\\?\\UNC\\srv\\share\\x", "\\\\?\\UNC\\srv\\share\\x\\", true},
      {"\\\\?\\UNC\\SRV\\share\\x", "\\\\?\\UNC\\srv\\share\\x", false},
      {"\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windows_paths_equal(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

}  // namespace
}  // namespace tessarovine::core
