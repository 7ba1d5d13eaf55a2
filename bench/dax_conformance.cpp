// Lexes, attaches comments to and parses every DAX text of a corpus folder, and prints per kind
// how many lex and parse (with no token left over), with the failure reasons grouped.
// Usage: dax_conformance CORPUS_DIR MANIFEST.tsv [--details[=KIND,KIND...]]
//   --details lists every failing text of the real model kinds (or of the kinds named) with the
//   tokens around the spot.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dax_format/comments.hpp"
#include "dax_format/lexer.hpp"
#include "dax_format/parser.hpp"
#include "dax_inputs.hpp"
#include "tessarovine/platform/ascii.hpp"

namespace dax = tessarovine::formatters::dax;
using tessarovine::bench::CorpusEntry;
using tessarovine::bench::read_corpus_text;
using tessarovine::bench::read_manifest;

namespace {

// The kinds that hold real model code, where every failure deserves a look.
const std::set<std::string> kModelKinds = {"measure", "calccolumn", "calctable", "calcitem",
                                           "formatstring"};

struct Outcome {
  bool lexed = false;
  bool parsed = false;
  std::string reason;   // empty when parsed
  std::string context;  // the tokens around the failure
};

// Per-kind tallies. `reasons` counts identical reason strings, so failures group only when their
// kind text and token label match exactly. `failures` keeps each failing file with its outcome for
// the --details listing.
struct KindStats {
  std::size_t count = 0;
  std::size_t lexed = 0;
  std::size_t parsed = 0;
  std::map<std::string, std::size_t> reasons;
  std::vector<std::pair<std::string, Outcome>> failures;
};

// Words print uppercased and bare, and operators print uppercased in quotes. So do kinds ordered
// at or after OpenParen in the enum. Any other kind prints as its kind name, so literals of any
// value group under one reason. For example, the word "calculate" gives CALCULATE and the operator
// "&&" gives '&&'.
std::string token_label(const dax::DaxToken& token) {
  if (token.kind == dax::TokenKind::Word || token.kind == dax::TokenKind::Operator ||
      token.kind >= dax::TokenKind::OpenParen) {
    const std::string upper = tessarovine::platform::ascii_uppercase(token.text);
    return token.kind == dax::TokenKind::Word ? upper : "'" + upper + "'";
  }
  return std::string(dax::to_string(token.kind));
}

// The window runs from six tokens before `at` through five after it, with " >>" before the token
// at `at`. For example, at = 2 prints tokens 0 to 7 with the mark before token 2.
std::string tokens_around(const std::vector<dax::DaxToken>& tokens, dax::TokenIndex at) {
  std::string out;
  // Clamped so that an `at` below 6 does not wrap the unsigned subtraction.
  const std::size_t from = at >= 6 ? at - 6 : 0;
  for (std::size_t i = from; i < tokens.size() && i < at + 6; ++i) {
    out += (i == at ? " >>" : " ") + tokens[i].text;
  }
  // An error past the last token still shows the final tokens, then marks the end.
  if (at >= tokens.size()) out += " >>(end)";
  return out;
}

// Stages run in order (lex, attach comments, parse, check for leftover tokens), and the first
// failing stage sets the reason and context and returns.
Outcome check(const std::string& source) {
  Outcome outcome;
  const auto lexed = dax::lex_dax(source);
  if (!lexed) {
    outcome.reason = fmt::format("lex: {}", lexed.error().kind_text());
    // Only this lex error names the offending character; other kinds group by their kind text
    // alone.
    if (lexed.error().kind == dax::LexError::Kind::UnexpectedCharacter) {
      outcome.reason += fmt::format(" '{}'", source[lexed.error().offset]);
    }
    // For lex failures the context is up to 40 bytes of raw source from the error offset, since
    // there are no tokens to show.
    outcome.context = source.substr(lexed.error().offset, 40);
    return outcome;
  }
  outcome.lexed = true;
  // A text of only comments lexes to no tokens and is counted as parsed.
  if (lexed->tokens.empty()) {
    outcome.parsed = true;  // comments only: nothing to parse
    return outcome;
  }
  // Attachment runs so that its cost falls inside the timed span, even though its result is
  // discarded.
  const dax::CommentMap comments = dax::attach_comments(lexed->tokens, lexed->comments);
  (void)comments;
  const auto parsed = dax::parse_document(lexed->tokens);
  if (!parsed) {
    // The parser may report a position equal to the token count when it ran out of input; that is
    // labelled "the end".
    const auto at = parsed.error().at;
    outcome.reason = fmt::format(
        "parse: {} at {}", parsed.error().kind_text(),
        at < lexed->tokens.size() ? token_label(lexed->tokens[at]) : std::string("the end"));
    outcome.context = tokens_around(lexed->tokens, at);
    return outcome;
  }
  // A parse that succeeds but stops before the last token is still a failure, so parsed counts
  // only texts consumed whole.
  if (parsed->end < lexed->tokens.size()) {
    outcome.reason =
        fmt::format("tokens left over from {}", token_label(lexed->tokens[parsed->end]));
    outcome.context = tokens_around(lexed->tokens, parsed->end);
    return outcome;
  }
  outcome.parsed = true;
  return outcome;
}

double percent(std::size_t part, std::size_t whole) {
  return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fmt::print(stderr, "usage: {} CORPUS_DIR MANIFEST.tsv [--details]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::set<std::string> detail_kinds;
  // Only the third argument is examined. "--details" selects the model kinds, "--details=" takes a
  // comma-separated list after its 10-character prefix, and any other option is ignored.
  if (argc > 3) {
    const std::string option = argv[3];
    if (option == "--details") {
      detail_kinds = kModelKinds;
    } else if (option.starts_with("--details=")) {
      std::istringstream names(option.substr(10));
      for (std::string name; std::getline(names, name, ',');) detail_kinds.insert(name);
    }
  }
  const auto entries = read_manifest(argv[2]);
  if (entries.empty()) {
    fmt::print(stderr, "no entries in {}\n", argv[2]);
    return 1;
  }

  std::map<std::string, KindStats> stats;
  std::size_t bytes = 0;
  std::chrono::nanoseconds busy{0};
  for (const CorpusEntry& entry : entries) {
    // An unreadable file ends the run with status 1; read_corpus_text has already printed the
    // path.
    const auto text = read_corpus_text(dir / entry.file);
    if (!text) return 1;
    const std::string& source = *text;
    bytes += source.size();
    // Only check is timed, so file reading stays out of the throughput figure.
    const auto start = std::chrono::steady_clock::now();
    Outcome outcome = check(source);
    busy += std::chrono::steady_clock::now() - start;
    // A std::map keeps the kinds, and so every table, in alphabetical order.
    KindStats& kind = stats[entry.kind];
    ++kind.count;
    kind.lexed += outcome.lexed ? 1 : 0;
    kind.parsed += outcome.parsed ? 1 : 0;
    if (!outcome.parsed) {
      ++kind.reasons[outcome.reason];
      // The reason is counted before the outcome is moved into the failure list.
      kind.failures.emplace_back(entry.file, std::move(outcome));
    }
  }

  fmt::print("{:<14}{:>7}{:>8}{:>8}{:>9}{:>9}\n", "kind", "count", "lexed", "parsed", "lexed%",
             "parsed%");
  std::size_t total = 0, total_lexed = 0, total_parsed = 0;
  for (const auto& [name, kind] : stats) {
    fmt::print("{:<14}{:>7}{:>8}{:>8}{:>8.1f}%{:>8.1f}%\n", name, kind.count, kind.lexed,
               kind.parsed, percent(kind.lexed, kind.count), percent(kind.parsed, kind.count));
    total += kind.count;
    total_lexed += kind.lexed;
    total_parsed += kind.parsed;
  }
  fmt::print("{:<14}{:>7}{:>8}{:>8}{:>8.1f}%{:>8.1f}%\n", "all", total, total_lexed, total_parsed,
             percent(total_lexed, total), percent(total_parsed, total));
  const double seconds = std::chrono::duration<double>(busy).count();
  // Zero measured time prints 0 MB/s rather than dividing by zero.
  fmt::print("\n{} texts, {:.2f} MB, lexed, attached and parsed in {:.1f} ms ({:.1f} MB/s)\n",
             total, bytes / 1e6, seconds * 1e3, seconds > 0 ? bytes / 1e6 / seconds : 0.0);

  for (const auto& [name, kind] : stats) {
    if (kind.reasons.empty()) continue;
    // The number shown equals the failures of this kind, since every unparsed text added one
    // reason.
    fmt::print("\nfailures of {} ({}):\n", name, kind.count - kind.parsed);
    std::vector<std::pair<std::size_t, std::string>> sorted;
    for (const auto& [reason, n] : kind.reasons) sorted.emplace_back(n, reason);
    // std::greater on (count, reason) pairs puts the most frequent first and breaks ties in
    // reverse alphabetical order.
    std::ranges::sort(sorted, std::greater{});
    for (const auto& [n, reason] : sorted) fmt::print("  {:>5}  {}\n", n, reason);
  }

  for (const auto& [name, kind] : stats) {
    if (!detail_kinds.contains(name)) continue;
    for (const auto& [file, outcome] : kind.failures) {
      fmt::print("\n{}\n  {}\n  {}\n", file, outcome.reason, outcome.context);
    }
  }
  // Failing texts do not change the exit status; the printed tallies are the result.
  return 0;
}
