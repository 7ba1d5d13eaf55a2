// Throughput and growth of format_dax: over the DAX texts of a corpus folder (when given), and
// over generated inputs of about 1 KB, 100 KB and 10 MB of three shapes that stress the layout
// (nested wide calls, long operator chains, wide table constructors). Each figure is set
// against lexing alone of the same input, measured in the same run; the growth exponent is
// fitted over the three sizes (time ~ size^k; linear is 1, the goal is at most 1.1).
// Usage: dax_format_bench [CORPUS_DIR]
#include <fmt/core.h>

#include <malloc.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dax_format/lexer.hpp"
#include "dax_inputs.hpp"
#include "tessarovine/formatters/format.hpp"
#include "timing.hpp"

namespace fmtr = tessarovine::formatters;
using tessarovine::bench::best_seconds;
using tessarovine::bench::grow;
using tessarovine::bench::growth_exponent;
using tessarovine::bench::read_corpus_text;

namespace {

// Operands that each nest 24 calls deep, every level too wide for one line.
std::string nested_calls(std::size_t target) {
  std::string operand;
  constexpr int depth = 24;
  for (int i = 0; i < depth; ++i) {
    operand += i % 2 == 0 ? "CALCULATE(" : "IF([Flag is set for the current row], ";
  }
  operand += "SUM(Sales[Amount])";
  for (int i = depth - 1; i >= 0; --i) {
    operand += i % 2 == 0 ? ", FILTER(ALL(Sales), Sales[Year] = 2024 && Sales[Region] = \"North\"))"
                          : ", [Alternative measure name])";
  }
  return grow("", operand, "\n+ ", "", target);
}

std::string operator_chain(std::size_t target) {
  return grow("", "[Sales Amount] * 1.05 - [Cost of goods] / -2", " + ", "", target);
}

std::string wide_table(std::size_t target) {
  return grow("{", " ( 1, \"North\", 2.5, DATE ( 2024, 1, 31 ) )", ",", " }", target);
}

bool lexes(const std::string& source) { return fmtr::dax::lex_dax(source).has_value(); }

// The corpus's texts; none when one of them cannot be read.
std::optional<std::vector<std::string>> corpus_texts(const std::filesystem::path& folder) {
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".dax") continue;
    auto text = read_corpus_text(entry.path());
    if (!text) return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

// False when the corpus could not be read.
bool corpus_run(const std::filesystem::path& folder) {
  const auto read = corpus_texts(folder);
  if (!read) return false;
  const auto& texts = *read;
  std::size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  const double format = best_seconds([&] {
    for (const auto& text : texts) (void)fmtr::format_dax(text);
  });
  const double lex = best_seconds([&] {
    for (const auto& text : texts) (void)lexes(text);
  });
  fmt::print("corpus: {} texts, {} bytes\n", texts.size(), bytes);
  fmt::print("  format {:>8.3f} ms  {:>7.1f} MB/s   lex alone {:>7.1f} MB/s   format/lex {:.1f}\n",
             format * 1e3, bytes / format / 1e6, bytes / lex / 1e6, format / lex);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Large blocks come from the heap and stay there when freed, to be reused by the next run,
  // so the figures measure the work rather than the first touch of fresh pages.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  if (argc > 1 && !corpus_run(argv[1])) return 1;

  struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
  };
  const Shape shapes[] = {{"nested wide calls", nested_calls},
                          {"long operator chains", operator_chain},
                          {"wide table constructors", wide_table}};
  const std::size_t targets[] = {1000, 100'000, 10'000'000};
  bool all_formatted = true;
  double worst = 0;
  for (const Shape& shape : shapes) {
    fmt::print("{}\n", shape.name);
    std::vector<double> sizes, times;
    for (const std::size_t target : targets) {
      const std::string source = shape.make(target);
      if (!fmtr::format_dax(source)) {
        fmt::print("  {} bytes: declined\n", source.size());
        all_formatted = false;
        continue;
      }
      const double format = best_seconds([&] { (void)fmtr::format_dax(source); });
      const double lex = best_seconds([&] { (void)lexes(source); });
      sizes.push_back(static_cast<double>(source.size()));
      times.push_back(format);
      fmt::print("  {:>10} bytes  {:>10.3f} ms  {:>7.1f} MB/s  format/lex {:>5.1f}\n",
                 source.size(), format * 1e3, source.size() / format / 1e6, format / lex);
    }
    if (sizes.size() == std::size(targets)) {
      const double k = growth_exponent(sizes, times);
      worst = std::max(worst, k);
      fmt::print("  growth exponent {:.3f}\n", k);
    }
  }
  fmt::print("worst growth exponent {:.3f} (goal: at most 1.1)\n", worst);
  return all_formatted && worst <= 1.1 ? 0 : 1;
}
