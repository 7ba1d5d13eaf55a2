/*
 * Checks the three word lookups of the DAX keyword tables against single words, then checks the
 * tables themselves: their sizes, first and last entries, sort order and overlap. The cases show
 * is_known_word folding ASCII case only, accepting any word that begins "INFO.", and refusing near
 * misses such as SUMM, T.DIST. and INFO. is_bare_keyword and is_word_operator answer for narrower
 * sets: "AT" is bare yet not known, and "numeric" is known yet not bare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "dax_format/keywords.hpp"
#include "support/case_name.hpp"
#include "tessarovine/platform/ascii.hpp"

namespace tessarovine::formatters::dax {
namespace {

using testing::CaseName;

// Holds the expected answers of is_known_word, is_bare_keyword and is_word_operator for text.
struct WordCase {
  std::string name;
  std::string text;
  bool known;
  bool bare;
  bool word_operator;
};

class KeywordTables : public ::testing::TestWithParam<WordCase> {};

// Each mismatch streams the lookup's name, since one case checks three functions.
TEST_P(KeywordTables, AnswersForEveryLookup) {
  const WordCase& c = GetParam();
  EXPECT_EQ(is_known_word(c.text), c.known) << "is_known_word";
  EXPECT_EQ(is_bare_keyword(c.text), c.bare) << "is_bare_keyword";
  EXPECT_EQ(is_word_operator(c.text), c.word_operator) << "is_word_operator";
}

// The first and last functions, the longest one, and each of those with a letter added probe the
// ends of the tables. "not" and "In" answer true to all three lookups. CaseName{} is passed as the
// generator of the test names.
INSTANTIATE_TEST_SUITE_P(
    Dax, KeywordTables,
    ::testing::Values(
        WordCase{"FunctionInLowerCase", "sum", true, false, false},
        WordCase{"FunctionInMixedCase", "Sum", true, false, false},
        WordCase{"FunctionInUpperCase", "SUM", true, false, false},
        WordCase{"FunctionNameWithExtraLetter", "SUMM", false, false, false},
        WordCase{"FirstFunction", "abs", true, false, false},
        WordCase{"LastFunction", "YEARFRAC", true, false, false},
        WordCase{"DottedFunction", "t.dist.rt", true, false, false},
        WordCase{"DottedFunctionWithTrailingFullStop", "T.DIST.", false, false, false},
        WordCase{"DottedFunctionWithDigit", "T.DIST.2T", true, false, false},
        WordCase{"DottedFunctionWithDigitInLowerCase", "t.inv.2t", true, false, false},
        WordCase{"DottedFunctionBesideIf", "if.eager", true, false, false},
        WordCase{"DottedFunctionBesideIso", "iso.ceiling", true, false, false},
        WordCase{"AnyInfoFunction", "INFO.ANYTHING", true, false, false},
        WordCase{"InfoPrefixAlone", "info.", true, false, false},
        WordCase{"InfoWithoutFullStop", "INFO", false, false, false},
        WordCase{"InfoWithUnderscore", "INFO_X", false, false, false},
        WordCase{"RowIsKeywordAndFunction", "row", true, false, false},
        WordCase{"BareKeywordOnly", "AT", false, true, false},
        WordCase{"FunctionInAlternatingCase", "dAtAtAbLe", true, false, false},
        WordCase{"EmptyText", "", false, false, false},
        WordCase{"NonAsciiWord", "ÉTÉ", false, false, false},
        WordCase{"NonAsciiLetterInFunctionName", "sÜm", false, false, false},
        WordCase{"LongestFunction", "selectedmeasureformatstring", true, false, false},
        WordCase{"LongestFunctionWithExtraLetter", "selectedmeasureformatstrings", false, false,
                 false},
        WordCase{"LastKeyword", "dense", true, false, false},
        WordCase{"ParameterTypeKeyword", "calendarref", true, false, false},
        WordCase{"TrueIsBareKeyword", "true", true, true, false},
        WordCase{"TableIsBareKeyword", "Table", true, true, false},
        WordCase{"DescIsBareKeyword", "desc", true, true, false},
        WordCase{"DatetimeIsBareKeyword", "datetime", true, true, false},
        WordCase{"CurrencyIsBareKeyword", "Currency", true, true, false},
        WordCase{"NotIsWordOperator", "not", true, true, true},
        WordCase{"InIsWordOperator", "In", true, true, true},
        WordCase{"WordStartingWithIn", "INX", false, false, false},
        WordCase{"WordStartingWithNot", "NOTE", false, false, false},
        WordCase{"VariantIsBareKeyword", "variant", true, true, false},
        WordCase{"NumericIsKnownButNotBare", "numeric", true, false, false},
        WordCase{"SingleLetter", "a", false, false, false}),
    CaseName{});

// The counts and end entries pin the tables as stored, so adding or removing a word means updating
// these numbers too.
TEST(KeywordTables, HoldTheirCountsAndStoredOrder) {
  EXPECT_EQ(DAX_KEYWORDS.size(), 45u);
  EXPECT_EQ(DAX_FUNCTIONS.size(), 323u);
  EXPECT_EQ(BARE_KEYWORDS.size(), 27u);
  EXPECT_EQ(std::ranges::count(DAX_KEYWORDS, ""), 0);
  EXPECT_EQ(std::ranges::count(DAX_FUNCTIONS, ""), 0);
  EXPECT_EQ(std::ranges::count(BARE_KEYWORDS, ""), 0);
  EXPECT_EQ(DAX_KEYWORDS.front(), "AND");
  EXPECT_EQ(DAX_KEYWORDS.back(), "DENSE");
  EXPECT_EQ(DAX_FUNCTIONS.front(), "ABS");
  EXPECT_EQ(DAX_FUNCTIONS.back(), "YEARFRAC");
  EXPECT_EQ(BARE_KEYWORDS.front(), "BY");
  EXPECT_EQ(BARE_KEYWORDS.back(), "DATETIME");
  // Byte order, with a full stop before digits and letters: the lookup relies on it.
  EXPECT_TRUE(std::ranges::is_sorted(DAX_FUNCTIONS));
  // adjacent_find over a sorted table finding nothing means no name appears twice.
  EXPECT_EQ(std::ranges::adjacent_find(DAX_FUNCTIONS), DAX_FUNCTIONS.end());
  const auto pos = [](std::string_view name) {
    return std::ranges::find(DAX_FUNCTIONS, name) - DAX_FUNCTIONS.begin();
  };
  // A full stop sorts before letters: "IF" comes before "IF.EAGER", which comes before "IFERROR",
  // because '.' precedes 'E'; "ISO.CEILING" comes before "ISODD" because '.' precedes 'D'.
  EXPECT_LT(pos("IF"), pos("IF.EAGER"));
  EXPECT_LT(pos("IF.EAGER"), pos("IFERROR"));
  EXPECT_LT(pos("ISO.CEILING"), pos("ISODD"));
  EXPECT_EQ(
      std::ranges::count_if(DAX_FUNCTIONS, [](std::string_view f) { return f.contains('.'); }), 34);
  // max with the size projection picks the longest name, which the LongestFunction cases rely on.
  EXPECT_EQ(std::ranges::max(DAX_FUNCTIONS, {}, &std::string_view::size),
            "SELECTEDMEASUREFORMATSTRING");
  int in_both = 0;
  // Counting each keyword in DAX_FUNCTIONS adds exactly one per overlap, because the function
  // table was just shown to hold no duplicates.
  for (const std::string_view k : DAX_KEYWORDS) in_both += std::ranges::count(DAX_FUNCTIONS, k);
  EXPECT_EQ(in_both, 8);
}

TEST(KeywordTables, EveryEntryIsKnownInLowerCase) {
  // A braced list of the two tables as spans lets one loop walk both; lowering every entry proves
  // case folding for the whole table, not just for the sampled words.
  for (const std::span<const std::string_view> list : {DAX_KEYWORDS, DAX_FUNCTIONS}) {
    for (const std::string_view entry : list) {
      const std::string lower = platform::ascii_lowercase(entry);
      EXPECT_TRUE(is_known_word(lower)) << lower;
    }
  }
  // Bare keywords are checked as stored, in upper case.
  for (const std::string_view entry : BARE_KEYWORDS) EXPECT_TRUE(is_bare_keyword(entry)) << entry;
}

}  // namespace
}  // namespace tessarovine::formatters::dax
