// Formats every DAX text of a corpus folder and prints per kind how many were formatted, were
// already in their formatted form, were declined and format to the same text a second time;
// every output is also held to the safety check. The decline reasons, as the user reads them
// without their positions, are then counted per kind and over all kinds, most frequent first.
// Usage: dax_format_conformance CORPUS_DIR MANIFEST.tsv [--show-unstable]
#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dax_inputs.hpp"
#include "tessarovine/formatters/dax/safety.hpp"
#include "tessarovine/formatters/format.hpp"

namespace fmtr = tessarovine::formatters;
using tessarovine::bench::CorpusEntry;
using tessarovine::bench::read_corpus_text;
using tessarovine::bench::read_manifest;

namespace {

// The formatted, unchanged and declined counts split `count` between them. `idempotent` and
// `unsafe` are counted over the same texts independently of that split.
struct KindStats {
  std::size_t count = 0;
  std::size_t formatted = 0;
  std::size_t unchanged = 0;
  std::size_t declined = 0;
  std::size_t idempotent = 0;
  std::size_t unsafe = 0;
  std::map<std::string, std::size_t> reasons;
};

// Most frequent first; equal counts fall back to alphabetical order of the reason.
void print_reasons(const std::string& heading, const std::map<std::string, std::size_t>& reasons) {
  std::vector<std::pair<std::size_t, std::string>> sorted;
  for (const auto& [reason, n] : reasons) sorted.emplace_back(n, reason);
  std::ranges::sort(sorted, [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  fmt::print("\n{}:\n", heading);
  for (const auto& [n, reason] : sorted) fmt::print("  {:>5}  {}\n", n, reason);
}

// The widths match the header printed in main, so the columns line up.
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
  // Only the third argument can be this flag; anything else there is ignored.
  const bool show_unstable = argc > 3 && std::string_view(argv[3]) == "--show-unstable";
  std::map<std::string, KindStats> kinds;
  KindStats total;
  std::vector<std::string> problems;
  const auto entries = read_manifest(argv[2]);
  if (entries.empty()) {
    fmt::print(stderr, "no entries in {}\n", argv[2]);
    return 1;
  }
  for (const CorpusEntry& entry : entries) {
    const auto text = read_corpus_text(corpus / entry.file);
    // An unreadable corpus file stops the run with status 1 rather than being counted.
    if (!text) return 1;
    const std::string& source = *text;
    KindStats& stats = kinds[entry.kind];
    ++stats.count;
    const auto result = fmtr::try_format_dax(source);
    // A declined text is treated as its own output, as the program shows it unchanged.
    const std::string output = result ? *result : source;
    if (!result) {
      ++stats.declined;
      ++stats.reasons[result.error().reason];
    } else if (output == source) {
      ++stats.unchanged;
    } else {
      ++stats.formatted;
    }
    // The safety check runs on every text, declined ones included, where it compares the source
    // with itself.
    const auto safe = fmtr::dax::check_format_safety(source, output);
    if (!safe) {
      ++stats.unsafe;
      problems.push_back(fmt::format("UNSAFE {}: {}", entry.file, safe.error().to_string()));
    }
    // A second pass goes through the dispatch, and it counts as idempotent only when it does not
    // decline and returns exactly the first output. Unstable texts are listed only with
    // --show-unstable.
    if (result) {
      const auto again = fmtr::format_code_dispatch(fmtr::FormatLanguage::Dax, output);
      if (again && !again->declined && again->text == output) {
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
    // Reasons are merged over all kinds here for the combined ranking.
    for (const auto& [reason, n] : stats.reasons) total.reasons[reason] += n;
  }
  print_row("all", total);
  fmt::print("(idempotent counts formatted and unchanged texts whose output formats to itself)\n");
  for (const auto& [kind, stats] : kinds) {
    if (!stats.reasons.empty()) print_reasons(fmt::format("declined {}", kind), stats.reasons);
  }
  if (!total.reasons.empty()) print_reasons("declined, all kinds", total.reasons);
  // Problems print after all tables, in manifest order.
  for (const auto& problem : problems) fmt::print("{}\n", problem);
  // Only an unsafe output fails the run; declines and unstable texts leave the status at 0.
  return total.unsafe == 0 ? 0 : 1;
}
