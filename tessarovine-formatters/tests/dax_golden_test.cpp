// Golden cases, one folder per behaviour under tests/golden/<area>/<behaviour>/: input.dax and
// expected.dax (CR LF line ends; a declined case expects its input unchanged).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "dax_format/lexer.hpp"
#include "tessarovine/formatters/dax/safety.hpp"
#include "tessarovine/formatters/format.hpp"

namespace tessarovine::formatters {
namespace {

namespace fs = std::filesystem;

// The golden folder sits beside the path in TESSAROVINE_TEST_DATA, not under it.
fs::path golden_root() { return fs::path(TESSAROVINE_TEST_DATA).parent_path() / "golden"; }

// Binary mode keeps CR LF bytes as stored; a file that cannot be opened reads as the empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct GoldenCase {
  std::string name;  // <area>/<behaviour>
  std::string input;
  std::string expected;
};

std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;
  // Each input.dax found at any depth makes one case, named by its folder relative to the root,
  // with forward slashes on every platform.
  for (const auto& entry : fs::recursive_directory_iterator(golden_root())) {
    if (entry.path().filename() != "input.dax") continue;
    const fs::path folder = entry.path().parent_path();
    cases.push_back({fs::relative(folder, golden_root()).generic_string(), read(entry.path()),
                     read(folder / "expected.dax")});
  }
  // Directory order is unspecified, so sorting by name keeps the case list and the test names the
  // same from run to run.
  std::sort(cases.begin(), cases.end(),
            [](const GoldenCase& a, const GoldenCase& b) { return a.name < b.name; });
  return cases;
}

std::string test_name(const ::testing::TestParamInfo<GoldenCase>& info) {
  std::string name = info.param.name;
  // Test names allow only letters, digits and underscores, so "layout/wrap-args" becomes
  // "layout_wrap_args".
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

std::string dax(std::string_view source) {
  auto result = format_code_dispatch(FormatLanguage::Dax, source);
  // An error fails the test but still returns an empty string, so the comparison in the caller
  // runs and reports as well.
  EXPECT_TRUE(result.has_value());
  return result ? result->text : std::string();
}

// What is wrong with the line ends of a formatted text, or none: every line, the last one too,
// ends in CR LF. A comment or a literal keeps its own line ends as written, so the CR and LF
// bytes inside the tokens and comments are not line ends of the formatter.
std::optional<std::string> line_end_fault(std::string_view text) {
  const auto lexed = dax::lex_dax(text);
  if (!lexed) return "it does not lex: " + lexed.error().to_string();
  // Flags every byte that lies inside a token or a comment, using the offsets the lexer records
  // for each.
  std::vector<bool> as_written(text.size(), false);
  const auto mark = [&](std::size_t offset, std::size_t size) {
    std::fill_n(as_written.begin() + static_cast<std::ptrdiff_t>(offset), size, true);
  };
  for (std::size_t i = 0; i < lexed->tokens.size(); ++i) {
    mark(lexed->token_offsets[i], lexed->tokens[i].text.size());
  }
  for (std::size_t i = 0; i < lexed->comments.size(); ++i) {
    mark(lexed->comment_offsets[i], lexed->comments[i].text.size());
  }
  std::size_t line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only CR and LF outside tokens and comments count: a CR must have an LF right after it, and
    // an LF must have a CR right before it.
    const bool line_end = !as_written[i] && (text[i] == '\r' || text[i] == '\n');
    if (line_end && text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      return "line " + std::to_string(line) + " ends in a CR alone";
    }
    if (line_end && text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
      return "line " + std::to_string(line) + " ends in an LF alone";
    }
    // Every LF counts toward the line number, including those inside tokens, so the number matches
    // the line an editor shows.
    if (text[i] == '\n') ++line;
  }
  // Catches a text whose last line has no line end at all.
  if (!text.ends_with("\r\n")) return "the last line has no CR LF";
  return std::nullopt;
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, FormatsToTheExpectedText) { EXPECT_EQ(dax(GetParam().input), GetParam().expected); }

TEST_P(Golden, FormattingTheOutputAgainChangesNothing) {
  const std::string once = dax(GetParam().input);
  // Formatting must reach a fixed point: formatting the formatted text again returns it unchanged.
  EXPECT_EQ(dax(once), once);
}

TEST_P(Golden, OutputReadsAsTheSameDax) {
  const std::string output = dax(GetParam().input);
  // check_format_safety compares the input and the output as DAX; its error text is printed on
  // failure.
  const auto safe = dax::check_format_safety(GetParam().input, output);
  EXPECT_TRUE(safe.has_value()) << safe.error().to_string();
}

TEST_P(Golden, FormattedOutputEndsEveryLineWithCrLf) {
  const std::string output = dax(GetParam().input);
  // Empty output, and output equal to the input as a declined case gives, are skipped, since such
  // text keeps the input's own line ends.
  if (output.empty() || output == GetParam().input) return;
  EXPECT_EQ(line_end_fault(output), std::nullopt) << "the output";
  EXPECT_EQ(line_end_fault(GetParam().expected), std::nullopt) << "expected.dax";
  // Indentation uses blanks only, so no tab may appear in formatted output.
  EXPECT_EQ(output.find('\t'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(golden_cases()), test_name);

TEST(Golden, EveryAreaHasCases) {
  std::vector<std::string> areas;
  // The area is the part of the name before the first slash; a name without a slash counts as a
  // whole.
  for (const auto& c : golden_cases()) areas.push_back(c.name.substr(0, c.name.find('/')));
  // Each of these areas needs at least one case, so a renamed or emptied area folder fails here
  // instead of quietly dropping its tests.
  for (const char* area : {"entry", "flat", "layout", "comments", "document"}) {
    EXPECT_NE(std::find(areas.begin(), areas.end(), area), areas.end()) << area;
  }
}

}  // namespace
}  // namespace tessarovine::formatters
