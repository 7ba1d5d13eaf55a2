#pragma once
// TempDir: a fresh, empty folder for one test, removed with everything in it when the TempDir
// goes. Test-only (target tessarovine::platform-testing); it works on the real file system
// directly, so a test can set up and inspect files without going through the Env under test.

#include <filesystem>
#include <string>
#include <string_view>

namespace tessarovine::platform::testing {

class TempDir {
 public:
  // Creates the folder under the system's temporary folder; throws std::system_error when it
  // cannot (the test then fails with that error).
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // A path inside the folder (nothing is created).
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

  // Writes `bytes` to a file inside the folder, making its missing folders; gives its path.
  std::filesystem::path write_file(const std::filesystem::path& relative,
                                   std::string_view bytes) const;
  // The whole content of a file inside the folder (or at an absolute path).
  [[nodiscard]] std::string read_file(const std::filesystem::path& relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace tessarovine::platform::testing
