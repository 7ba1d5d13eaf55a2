/*
 * Makes a uniquely named folder under the system's temporary folder and deletes it, with
 * everything in it, when the TempDir is destroyed. The file helpers join their argument to that
 * folder and work through the standard streams, creating missing parent folders on write. Failures
 * while setting up throw, while removal is silent.
 */
#include "tessarovine/platform/testing/temp_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tessarovine::platform::testing {

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tessarovine-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place and creates the folder with permissions
  // 0700; the completed pattern is the folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors from removal are ignored so that the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write_file(const std::filesystem::path& relative,
                                          std::string_view bytes) const {
  // A `relative` that is absolute replaces path_ under operator/, which is how the helpers reach
  // files anywhere.
  const auto target = path_ / relative;
  // Throws std::filesystem::error when the folders cannot be made.
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::system_error(errno, std::generic_category(), "write " + target.string());
  return target;
}

std::string TempDir::read_file(const std::filesystem::path& relative) const {
  const auto target = path_ / relative;
  std::ifstream in(target, std::ios::binary);
  if (!in) throw std::system_error(errno, std::generic_category(), "read " + target.string());
  // Reads every byte up to the end of the file, in binary mode so nothing is translated.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tessarovine::platform::testing
