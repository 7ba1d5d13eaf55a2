/*
 * Builds ZIP fixtures with Python. Each body is written to a file in a fresh temporary folder, and
 * all of them go, each paired with an output path, to one python3 run of zip_writer.py. The
 * archives are then read back in order and the folder is removed. Any failure is reported to the
 * test and leaves empty strings in place.
 */
#include "support/zip_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

namespace tessarovine::pbix::testing {

std::vector<std::string> make_zips(const std::vector<std::string>& python_bodies) {
  namespace fs = std::filesystem;
  std::vector<std::string> zips(python_bodies.size());
  // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer is passed and
  // afterwards holds the new folder's path.
  std::string dir_template = (fs::temp_directory_path() / "pbix-fixture-XXXXXX").string();
  if (mkdtemp(dir_template.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder";
    // Still one empty string per body, so make_zip's front() has an element.
    return zips;
  }
  const fs::path dir = dir_template;
  const fs::path writer =
      fs::path(TESSAROVINE_TEST_DATA).parent_path() / "support" / "zip_writer.py";
  // -I keeps the environment and the user site out, and -S skips importing site; every path is
  // single-quoted for the shell.
  std::string command = fmt::format("python3 -I -S '{}'", writer.string());
  for (std::size_t i = 0; i < python_bodies.size(); ++i) {
    fs::path body = dir / fmt::format("body{}.py", i);
    std::ofstream(body) << python_bodies[i];
    command += fmt::format(" '{}' '{}'", body.string(), (dir / fmt::format("{}.zip", i)).string());
  }
  // On a nonzero status no archive is read, so every result stays empty.
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << "zip_writer.py failed";
  } else {
    for (std::size_t i = 0; i < zips.size(); ++i) {
      std::ifstream in(dir / fmt::format("{}.zip", i), std::ios::binary);
      zips[i].assign(std::istreambuf_iterator<char>(in), {});
    }
  }
  // Runs on both branches, so no folder is left behind.
  fs::remove_all(dir);
  return zips;
}

std::string make_zip(std::string_view python_body) {
  // Exactly one body goes in, so front() always exists.
  return make_zips({std::string(python_body)}).front();
}

}  // namespace tessarovine::pbix::testing
