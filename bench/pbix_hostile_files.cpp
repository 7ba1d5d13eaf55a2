// pbix-hostile-files DIR: writes the decoder's hostile files, the same its tests decode, into DIR
// as NAME.pbix, and prints one line per file for bench/run-pbix-hostile: the name, the file's
// size in bytes and the outcome that keeps it within its budget ("decodes", or a piece of the
// clean error's text), separated by tabs.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "tessarovine/pbix/testing/hostile_files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: pbix-hostile-files DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  for (const auto& file : tessarovine::pbix::testing::hostile_files()) {
    std::ofstream(dir / (file.name + ".pbix"), std::ios::binary) << file.zip;
    fmt::print("{}\t{}\t{}\n", file.name, file.zip.size(),
               file.error.empty() ? "decodes" : file.error);
  }
  return 0;
}
