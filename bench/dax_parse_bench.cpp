// Growth of DAX lexing, comment attachment and parsing with input size, on generated inputs
// of about 1 KB, 100 KB and 10 MB: realistic measures, deeply nested calls (just inside the
// nesting limit) and pathological nesting (which declines). For each size it prints MB/s and
// the ratio to a baseline measured in the same run (splitting the same text into
// blank-separated words), then the fitted growth exponent (time ~ size^k; linear is 1).
// The figures are the best of several runs with the heap keeping freed memory, so they measure
// the work rather than the first touch of fresh pages (which costs a virtual machine dearly).
#include <fmt/core.h>

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tessarovine/formatters/dax/comments.hpp"
#include "tessarovine/formatters/dax/lexer.hpp"
#include "tessarovine/formatters/dax/parser.hpp"

namespace dax = tessarovine::formatters::dax;

namespace {

std::string grow(std::string head, std::string_view piece, std::string_view joiner,
                 std::string_view tail, std::size_t target) {
  std::string out = std::move(head);
  bool first = true;
  while (out.size() + tail.size() < target || first) {
    if (!first) out += joiner;
    out += piece;
    first = false;
  }
  return out + std::string(tail);
}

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

// The document parsed or declined, and whether it came out as expected.
bool front_half(const std::string& source, bool expect_document) {
  const auto lexed = dax::lex_dax(source);
  if (!lexed || lexed->tokens.empty()) return false;
  const dax::CommentMap comments = dax::attach_comments(lexed->tokens, lexed->comments);
  const auto parsed = dax::parse_document(lexed->tokens);
  const bool whole = parsed && parsed->end == lexed->tokens.size();
  return whole == expect_document && comments.token_count() == lexed->tokens.size();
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

// Best time of one run, repeating until 0.3 s have been spent (at least 3 runs).
double best_seconds(const std::function<void()>& run) {
  double best = 1e300;
  double spent = 0;
  for (int runs = 0; runs < 3 || spent < 0.3; ++runs) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, s);
    spent += s;
  }
  return best;
}

double growth_exponent(const std::vector<double>& sizes, const std::vector<double>& times) {
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    mx += std::log(sizes[i]);
    my += std::log(times[i]);
  }
  mx /= static_cast<double>(sizes.size());
  my /= static_cast<double>(sizes.size());
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sxy += (std::log(sizes[i]) - mx) * (std::log(times[i]) - my);
    sxx += (std::log(sizes[i]) - mx) * (std::log(sizes[i]) - mx);
  }
  return sxy / sxx;
}

}  // namespace

int main() {
  // Large blocks come from the heap and stay there when freed, to be reused by the next run.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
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
    std::vector<double> sizes, times;
    for (const std::size_t target : targets) {
      const std::string source = input.make(target);
      if (!front_half(source, input.parses)) {
        fmt::print("  {} bytes: unexpected result\n", source.size());
        all_ok = false;
        continue;
      }
      const double ours = best_seconds([&] { (void)front_half(source, input.parses); });
      const double base = best_seconds([&] { (void)split_words(source); });
      sizes.push_back(static_cast<double>(source.size()));
      times.push_back(ours);
      fmt::print("  {:>10} bytes  {:>10.3f} ms  {:>7.1f} MB/s  {:>5.1f} x baseline\n",
                 source.size(), ours * 1e3, source.size() / ours / 1e6, ours / base);
    }
    if (sizes.size() == std::size(targets)) {
      const double k = growth_exponent(sizes, times);
      worst = std::max(worst, k);
      fmt::print("  growth exponent {:.3f}\n", k);
    }
  }
  fmt::print("worst growth exponent {:.3f} (goal: at most 1.1)\n", worst);
  return all_ok && worst <= 1.1 ? 0 : 1;
}
