// Formats every DAX text of a corpus folder and prints per kind how many were formatted, were
// already in their formatted form, were declined (with the reasons grouped) and format to the
// same text a second time; every output is also held to the safety check.
// Usage: dax_format_conformance CORPUS_DIR MANIFEST.tsv [--show-unstable]
#include <fmt/core.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tessarovine/formatters/dax/safety.hpp"
#include "tessarovine/formatters/format.hpp"

namespace fmtr = tessarovine::formatters;

namespace {

struct Entry {
  std::string file;
  std::string kind;
};

struct KindStats {
  std::size_t count = 0;
  std::size_t formatted = 0;
  std::size_t unchanged = 0;
  std::size_t declined = 0;
  std::size_t idempotent = 0;
  std::size_t unsafe = 0;
  std::map<std::string, std::size_t> reasons;
};

std::vector<Entry> read_manifest(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<Entry> entries;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Entry entry;
    if (std::getline(fields, entry.file, '\t') && std::getline(fields, entry.kind, '\t')) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The reason without its positions, so that alike declines group together.
std::string reason_group(const fmtr::FormatDecline& decline) {
  std::string text = decline.to_string();
  const auto at = text.find(" at ");
  return at == std::string::npos ? text : text.substr(0, at);
}

void print_row(const std::string& kind, const KindStats& s) {
  fmt::print("{:<13} {:>6} {:>10} {:>10} {:>9} {:>11} {:>7}\n", kind, s.count, s.formatted,
             s.unchanged, s.declined, s.idempotent, s.unsafe);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: dax_format_conformance CORPUS_DIR MANIFEST.tsv [--show-unstable]\n");
    return 2;
  }
  const std::filesystem::path corpus = argv[1];
  const bool show_unstable = argc > 3 && std::string_view(argv[3]) == "--show-unstable";
  std::map<std::string, KindStats> kinds;
  KindStats total;
  std::vector<std::string> problems;
  for (const Entry& entry : read_manifest(argv[2])) {
    const std::string source = read(corpus / entry.file);
    KindStats& stats = kinds[entry.kind];
    ++stats.count;
    const auto result = fmtr::try_format_dax(source);
    const std::string output = result ? *result : source;
    if (!result) {
      ++stats.declined;
      ++stats.reasons[reason_group(result.error())];
    } else if (output == source) {
      ++stats.unchanged;
    } else {
      ++stats.formatted;
    }
    const auto safe = fmtr::dax::check_format_safety(source, output);
    if (!safe) {
      ++stats.unsafe;
      problems.push_back(fmt::format("UNSAFE {}: {}", entry.file, safe.error().to_string()));
    }
    if (result) {
      const auto again = fmtr::format_code_dispatch(fmtr::FormatLanguage::Dax, output);
      if (again && *again == output) {
        ++stats.idempotent;
      } else if (show_unstable) {
        problems.push_back(fmt::format("UNSTABLE {}", entry.file));
      }
    }
  }

  fmt::print("{:<13} {:>6} {:>10} {:>10} {:>9} {:>11} {:>7}\n", "kind", "texts", "formatted",
             "unchanged", "declined", "idempotent", "unsafe");
  for (const auto& [kind, stats] : kinds) {
    print_row(kind, stats);
    total.count += stats.count;
    total.formatted += stats.formatted;
    total.unchanged += stats.unchanged;
    total.declined += stats.declined;
    total.idempotent += stats.idempotent;
    total.unsafe += stats.unsafe;
    for (const auto& [reason, n] : stats.reasons) total.reasons[reason] += n;
  }
  print_row("all", total);
  fmt::print("(idempotent counts formatted and unchanged texts whose output formats to itself)\n");
  for (const auto& [kind, stats] : kinds) {
    if (stats.reasons.empty()) continue;
    fmt::print("\ndeclined {}:\n", kind);
    for (const auto& [reason, n] : stats.reasons) fmt::print("  {:>5}  {}\n", n, reason);
  }
  for (const auto& problem : problems) fmt::print("{}\n", problem);
  return total.unsafe == 0 ? 0 : 1;
}
