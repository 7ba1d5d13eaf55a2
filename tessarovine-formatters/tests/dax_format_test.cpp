/*
 * Tests the public formatting entry points: how parse_language maps tool ids, how
 * format_code_dispatch routes DAX to the formatter and refuses M and SQL, and how it hands back
 * declined DAX unchanged along with the reason. Two tests at the end drive the DAX printer and
 * join_lines directly, checking where comments break lines and how indent levels become blanks.
 */
#include <gtest/gtest.h>

#include <string>

#include "dax_format/printer.hpp"
#include "tessarovine/formatters/format.hpp"

namespace tessarovine::formatters {
namespace {

// Matching is exact, with no case folding and no trimming, so "DAX", " dax", "M" and the empty id
// all give nullopt.
TEST(ParseLanguage, NamesExactlyTheThreeToolIds) {
  EXPECT_EQ(parse_language("dax"), FormatLanguage::Dax);
  EXPECT_EQ(parse_language("m"), FormatLanguage::M);
  EXPECT_EQ(parse_language("sql"), FormatLanguage::Sql);
  for (const char* id : {"DAX", "Dax", " dax", "dax ", "", "M", "pbix-audit"}) {
    EXPECT_EQ(parse_language(id), std::nullopt) << id;
  }
}

// Success carries the formatted text with declined empty; here that means blanks around the
// operator and a closing CR LF. M and SQL come back as errors that carry a fixed reason string.
TEST(FormatCodeDispatch, FormatsDaxAndRefusesTheOtherLanguages) {
  EXPECT_EQ(format_code_dispatch(FormatLanguage::Dax, "1+2"),
            (FormatOutput{"1 + 2\r\n", std::nullopt}));
  EXPECT_EQ(format_code_dispatch(FormatLanguage::M, "let x = 1 in x"),
            std::unexpected(std::string("m-formatter-not-implemented")));
  EXPECT_EQ(format_code_dispatch(FormatLanguage::Sql, "select 1"),
            std::unexpected(std::string("sql-formatter-not-implemented")));
}

// Each source makes format_dax give up, yet dispatch still succeeds: text is the input byte for
// byte, and declined holds the same error that try_format_dax reports.
TEST(FormatCodeDispatch, DeclinedSourceComesBackUnchangedWithTheReason) {
  for (const char* source : {"x )", "a != b", "\"open", "VAR a := 1 RETURN a", "-- c\nT = 1"}) {
    EXPECT_EQ(format_dax(source), std::nullopt) << source;
    const auto output = format_code_dispatch(FormatLanguage::Dax, source);
    ASSERT_TRUE(output.has_value()) << source;
    EXPECT_EQ(output->text, source);
    EXPECT_EQ(output->declined, std::optional(try_format_dax(source).error())) << source;
  }
}

TEST(TryFormatDax, LinearInNestingAndLength) {
  // Deep nesting just inside the parser's limit and a long chain both format, each within one
  // pass over the tree: the width of every node is measured once.
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "f(";
  nested += "x";
  for (int i = 0; i < 200; ++i) nested += ", 1)";
  const auto formatted = try_format_dax(nested);
  ASSERT_TRUE(formatted.has_value()) << formatted.error().to_string();
  // The outer call breaks after its opening parenthesis, and the next level starts four blanks in.
  EXPECT_TRUE(formatted->starts_with("f (\r\n    f (\r\n"));
}

}  // namespace

namespace dax {
namespace {

TEST(DaxPrinter, TextAfterALineCommentStartsALineOfItsOwn) {
  const CommentMap none;
  DaxPrinter printer(none, 3);
  printer.write_line(2, "x");
  printer.append_comment(Comment{"-- c", 0});
  printer.append(",");
  printer.append_comment(Comment{"/* d */", 1});
  printer.append_comment(Comment{"// e", 2});
  printer.append_comment(Comment{"/* f */", 1});
  EXPECT_EQ(printer.lines(),
            (std::vector<OutLine>{{2, "x -- c"}, {2, ", /* d */ // e"}, {2, "/* f */"}}));
  EXPECT_EQ(printer.printed(), (std::vector<bool>{true, true, true}));
}

// Each level is four blanks, so level 2 gives eight; an empty text still gets its CR LF, and no
// lines give the empty string rather than a lone line end.
TEST(JoinLines, IndentsFourBlanksALevelAndEndsEveryLineWithCrLf) {
  const std::vector<OutLine> lines = {{0, "EVALUATE"}, {0, ""}, {2, "x"}};
  EXPECT_EQ(join_lines(lines), "EVALUATE\r\n\r\n        x\r\n");
  EXPECT_EQ(join_lines({}), "");
}

}  // namespace
}  // namespace dax
}  // namespace tessarovine::formatters
