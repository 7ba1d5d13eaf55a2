// dax-format FILE...             times format_dax on each file, one line per file; exits 1 when
//                                a file cannot be read or the formatter declined one
// dax-format --print FILE        writes the file's result of the "dax" dispatch to standard
//                                output, byte for byte, and nothing else (a declined text comes
//                                back unchanged, as the program shows it)
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "dax_inputs.hpp"
#include "tessarovine/formatters/format.hpp"

namespace {

using tessarovine::bench::read_text;

int print(const char* path) {
  const auto source = read_text(path);
  if (!source) {
    std::cerr << "dax-format: cannot read " << path << "\n";
    return 1;
  }
  const auto result = tessarovine::formatters::format_code_dispatch(
      tessarovine::formatters::FormatLanguage::Dax, *source);
  if (!result) {
    std::cerr << "dax-format: " << result.error() << "\n";
    return 1;
  }
  std::fwrite(result->text.data(), 1, result->text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

int time_each(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const auto source = read_text(argv[i]);
    if (!source) {
      std::cerr << "dax-format: cannot read " << argv[i] << "\n";
      status = 1;
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto formatted = tessarovine::formatters::try_format_dax(*source);
    const std::chrono::duration<double, std::micro> elapsed =
        std::chrono::steady_clock::now() - start;
    std::cout << argv[i] << "\t" << source->size() << " bytes\t" << elapsed.count() << " us\t"
              << (formatted ? "formatted" : "declined: " + formatted.error().to_string()) << "\n";
    if (!formatted) status = 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--print") return print(argv[2]);
  if (argc < 2 || std::string_view(argv[1]).starts_with("--")) {
    std::cerr << "usage: dax-format FILE... | dax-format --print FILE\n";
    return 2;
  }
  return time_each(argc, argv);
}
