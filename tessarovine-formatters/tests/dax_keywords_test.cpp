#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "dax_format/keywords.hpp"

namespace tessarovine::formatters::dax {
namespace {

struct WordCase {
  std::string text;
  bool known;
  bool bare;
  bool word_operator;
};

class KeywordTables : public ::testing::TestWithParam<WordCase> {};

TEST_P(KeywordTables, AnswersForEveryLookup) {
  const WordCase& c = GetParam();
  EXPECT_EQ(is_known_word(c.text), c.known) << "is_known_word";
  EXPECT_EQ(is_bare_keyword(c.text), c.bare) << "is_bare_keyword";
  EXPECT_EQ(is_word_operator(c.text), c.word_operator) << "is_word_operator";
}

INSTANTIATE_TEST_SUITE_P(
    Dax, KeywordTables,
    ::testing::Values(
        WordCase{"sum", true, false, false}, WordCase{"Sum", true, false, false},
        WordCase{"SUM", true, false, false}, WordCase{"SUMM", false, false, false},
        WordCase{"abs", true, false, false}, WordCase{"YEARFRAC", true, false, false},
        WordCase{"t.dist.rt", true, false, false}, WordCase{"T.DIST.", false, false, false},
        WordCase{"T.DIST.2T", true, false, false}, WordCase{"t.inv.2t", true, false, false},
        WordCase{"if.eager", true, false, false}, WordCase{"iso.ceiling", true, false, false},
        WordCase{"INFO.ANYTHING", true, false, false}, WordCase{"info.", true, false, false},
        WordCase{"INFO", false, false, false}, WordCase{"INFO_X", false, false, false},
        WordCase{"row", true, false, false}, WordCase{"AT", false, true, false},
        WordCase{"dAtAtAbLe", true, false, false}, WordCase{"", false, false, false},
        WordCase{"ÉTÉ", false, false, false}, WordCase{"sÜm", false, false, false},
        WordCase{"selectedmeasureformatstring", true, false, false},
        WordCase{"selectedmeasureformatstrings", false, false, false},
        WordCase{"dense", true, false, false}, WordCase{"calendarref", true, false, false},
        WordCase{"true", true, true, false}, WordCase{"Table", true, true, false},
        WordCase{"desc", true, true, false}, WordCase{"datetime", true, true, false},
        WordCase{"Currency", true, true, false}, WordCase{"not", true, true, true},
        WordCase{"In", true, true, true}, WordCase{"INX", false, false, false},
        WordCase{"NOTE", false, false, false}, WordCase{"variant", true, true, false},
        WordCase{"numeric", true, false, false}, WordCase{"a", false, false, false}));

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
  EXPECT_EQ(std::ranges::adjacent_find(DAX_FUNCTIONS), DAX_FUNCTIONS.end());
  const auto pos = [](std::string_view name) {
    return std::ranges::find(DAX_FUNCTIONS, name) - DAX_FUNCTIONS.begin();
  };
  EXPECT_LT(pos("IF"), pos("IF.EAGER"));
  EXPECT_LT(pos("IF.EAGER"), pos("IFERROR"));
  EXPECT_LT(pos("ISO.CEILING"), pos("ISODD"));
  EXPECT_EQ(
      std::ranges::count_if(DAX_FUNCTIONS, [](std::string_view f) { return f.contains('.'); }), 34);
  EXPECT_EQ(std::ranges::max(DAX_FUNCTIONS, {}, &std::string_view::size),
            "SELECTEDMEASUREFORMATSTRING");
  int in_both = 0;
  for (const std::string_view k : DAX_KEYWORDS) in_both += std::ranges::count(DAX_FUNCTIONS, k);
  EXPECT_EQ(in_both, 8);
}

TEST(KeywordTables, EveryEntryIsKnownInLowerCase) {
  for (const std::span<const std::string_view> list : {DAX_KEYWORDS, DAX_FUNCTIONS}) {
    for (const std::string_view entry : list) {
      std::string lower(entry);
      std::ranges::transform(lower, lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      });
      EXPECT_TRUE(is_known_word(lower)) << lower;
    }
  }
  for (const std::string_view entry : BARE_KEYWORDS) EXPECT_TRUE(is_bare_keyword(entry)) << entry;
}

}  // namespace
}  // namespace tessarovine::formatters::dax
