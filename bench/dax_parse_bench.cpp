// Growth of DAX lexing, comment attachment and parsing with input size, on generated inputs
// of about 1 KB, 100 KB and 10 MB: realistic measures, deeply nested calls (just inside the
// nesting limit) and pathological nesting (which declines). For each size it prints MB/s and
// the ratio to a baseline measured in the same run (splitting the same text into
// blank-separated words), then the fitted growth exponent (time ~ size^k; linear is 1).
// The figures are the best of several runs with the heap keeping freed memory, so they measure
// the work rather than the first touch of fresh pages (which costs a virtual machine dearly).
// Freeing what was built is timed apart and printed beside, with its own exponent: over a heap
// of hundreds of megabytes the allocator's bookkeeping grows faster than the work itself.
#include <fmt/core.h>

#include <malloc.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "dax_format/comments.hpp"
#include "dax_format/lexer.hpp"
#include "dax_format/parser.hpp"
#include "dax_inputs.hpp"
#include "timing.hpp"

namespace dax = tessarovine::formatters::dax;
using tessarovine::bench::best_seconds;
using tessarovine::bench::grow;
using tessarovine::bench::growth_exponent;
using tessarovine::bench::seconds_since;

namespace {

std::string measures(std::size_t target) {
  return grow("DEFINE\n",
              "    MEASURE 'Sales'[Margin] =\n"
              "        VAR Revenue = CALCULATE ( SUM ( Sales[Amount] ), FILTER ( ALL ( Sales ),"
              " Sales[Year] = 2024 && Sales[Region] IN { \"North\", \"East\" } ) ) -- revenue\n"
              "        /* cost of the goods sold */\n"
              "        VAR Cost = SUMX ( Sales, Sales[Quantity] * Sales[Unit Cost] )\n"
              "        RETURN DIVIDE ( Revenue - Cost, Revenue, 0 ) * -1.5E+2\n",
              "", "EVALUATE { [Margin] }\n", target);
}

std::string nested_calls(std::size_t target) {
  const std::size_t depth = dax::kMaxNestingDepth - 1;
  std::string block;
  for (std::size_t i = 0; i < depth; ++i) block += i % 2 == 0 ? "CALCULATE ( " : "( ";
  block += "[x]";
  for (std::size_t i = 0; i < depth; ++i) block += " )";
  return grow("", block, " + ", "", target);
}

std::string pathological(std::size_t target) { return std::string(target, '('); }

// Everything the front half builds for one source, kept so that freeing it is timed apart.
struct FrontHalf {
  dax::LexedSource lexed;
  dax::CommentMap comments;
  std::optional<dax::ParsedDocument> parsed;
};

std::optional<FrontHalf> front_half(const std::string& source) {
  auto lexed = dax::lex_dax(source);
  if (!lexed || lexed->tokens.empty()) return std::nullopt;
  FrontHalf out{std::move(*lexed), {}, std::nullopt};
  out.comments = dax::attach_comments(out.lexed.tokens, out.lexed.comments);
  if (auto parsed = dax::parse_document(out.lexed.tokens)) out.parsed = std::move(*parsed);
  return out;
}

// The source parsed whole, or declined, as expected.
bool as_expected(const std::optional<FrontHalf>& result, bool expect_document) {
  if (!result) return false;
  const bool whole = result->parsed && result->parsed->end == result->lexed.tokens.size();
  return whole == expect_document;
}

std::size_t split_words(const std::string& source) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < source.size()) {
    while (i < source.size() && (source[i] == ' ' || source[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < source.size() && source[i] != ' ' && source[i] != '\n') ++i;
    if (i > start) words.emplace_back(source, start, i - start);
  }
  return words.size();
}

struct FrontHalfTimes {
  double build = 1e300;     // lexing, attaching and parsing
  double teardown = 1e300;  // freeing what they built
};

FrontHalfTimes time_front_half(const std::string& source) {
  FrontHalfTimes best;
  double spent = 0;
  for (int runs = 0; runs < 3 || spent < 0.3; ++runs) {
    auto start = std::chrono::steady_clock::now();
    auto result = front_half(source);
    const double build = seconds_since(start);
    start = std::chrono::steady_clock::now();
    result.reset();
    const double teardown = seconds_since(start);
    best.build = std::min(best.build, build);
    best.teardown = std::min(best.teardown, teardown);
    spent += build + teardown;
  }
  return best;
}

}  // namespace

int main() {
  // Every block, large ones too, comes from the heap and stays there when freed, so the next
  // run reuses pages already touched.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  struct Input {
    const char* name;
    std::string (*make)(std::size_t);
    bool parses;
  };
  const Input inputs[] = {{"measures", measures, true},
                          {"nested calls (depth 255)", nested_calls, true},
                          {"pathological nesting", pathological, false}};
  const std::size_t targets[] = {1000, 100'000, 10'000'000};

  bool all_ok = true;
  double worst = 0;
  for (const Input& input : inputs) {
    fmt::print("{}\n", input.name);
    std::vector<double> sizes, times, teardowns;
    for (const std::size_t target : targets) {
      const std::string source = input.make(target);
      if (!as_expected(front_half(source), input.parses)) {
        fmt::print("  {} bytes: unexpected result\n", source.size());
        all_ok = false;
        continue;
      }
      const FrontHalfTimes ours = time_front_half(source);
      const double base = best_seconds([&] { (void)split_words(source); });
      sizes.push_back(static_cast<double>(source.size()));
      times.push_back(ours.build);
      teardowns.push_back(ours.teardown);
      fmt::print(
          "  {:>10} bytes  {:>10.3f} ms  {:>7.1f} MB/s  {:>5.1f} x baseline  teardown {:.3f} ms\n",
          source.size(), ours.build * 1e3, source.size() / ours.build / 1e6, ours.build / base,
          ours.teardown * 1e3);
    }
    if (sizes.size() == std::size(targets)) {
      const double k = growth_exponent(sizes, times);
      worst = std::max(worst, k);
      fmt::print("  growth exponent {:.3f} (teardown {:.3f})\n", k,
                 growth_exponent(sizes, teardowns));
    }
  }
  fmt::print("worst growth exponent {:.3f} (goal: at most 1.1)\n", worst);
  return all_ok && worst <= 1.1 ? 0 : 1;
}
