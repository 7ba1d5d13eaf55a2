// Every way the DAX formatter declines, with the reason and the position the user is shown.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>

#include "tessarovine/formatters/format.hpp"

namespace tessarovine::formatters {
namespace {

using Kind = FormatDecline::Kind;

// One row of the table: the source given to try_format_dax, the stage that must decline it, and
// the whole message with its line and column.
struct DeclineCase {
  std::string name;
  std::string source;
  Kind kind;
  std::string text;  // the decline as to_string() writes it
};

// gtest prints a parameter through PrintTo when a case fails; printing only the name keeps reports
// short, since a source such as nested(300) runs to 601 characters.
void PrintTo(const DeclineCase& c, std::ostream* os) { *os << c.name; }

// Test names may hold only letters, digits and underscores, so every other byte becomes an
// underscore: "unterminated string" becomes "unterminated_string". The cast to unsigned char keeps
// isalnum defined for bytes above 127, as in the UTF-8 sources below. Row names must still differ
// after this replacement, because gtest rejects duplicate test names.
std::string case_name(const ::testing::TestParamInfo<DeclineCase>& info) {
  std::string name = info.param.name;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
      '_');
  return name;
}

// Wraps the number 1 in depth pairs of parentheses: nested(2) is "((1))". For depth 300 the
// expected column 257 falls on the 257th opening parenthesis, which is where the parser's refusal
// points.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '(') + "1" +
         std::string(static_cast<std::size_t>(depth), ')');
}

// Each expected message names only the first problem, at a column counted in characters from 1.
// Rows are grouped by stage: lexer, parser, tokens left over, then comments that cannot be placed.
// The same reason can come from two stages, as "unexpected ')'" does from both the parser and the
// left-over check, so only the Kind tells them apart.
const DeclineCase kCases[] = {
    // The lexer: an unclosed string or name where it opens, a refused character where it is.
    {"unterminated string", "\"unterminated", Kind::Lex, "unterminated string at line 1, column 1"},
    {"unterminated table name", "x = 'Sales", Kind::Lex,
     "unterminated table name at line 1, column 5"},
    {"unclosed bracket name", "SUM(T[Amount", Kind::Lex, "unclosed '[' at line 1, column 6"},
    {"unterminated block comment", "1 /* note", Kind::Lex,
     "unterminated comment at line 1, column 3"},
    {"exclamation mark", "a != b", Kind::Lex, "unexpected '!' at line 1, column 3"},
    {"single vertical bar", "a | b", Kind::Lex, "unexpected '|' at line 1, column 3"},
    {"stray full stop", "x.", Kind::Lex, "unexpected '.' at line 1, column 2"},
    {"control character", "a \x01", Kind::Lex,
     "unexpected control character U+0001 at line 1, column 3"},
    {"invalid utf8", "x\xff", Kind::Lex, "invalid UTF-8 at line 1, column 2"},
    // The column counts characters: "ö" and "ß" are two bytes each.
    {"column counts characters", "[Größe] ! 1", Kind::Lex, "unexpected '!' at line 1, column 9"},
    {"refusal on a later line", "VAR a = 1\nRETURN a ; 2", Kind::Lex,
     "unexpected ';' at line 2, column 10"},

    // The parser: the unexpected token, or the end of the text.
    {"empty argument", "RANKX(ALL('T'), [m], , DESC)", Kind::Parse,
     "unexpected ',' at line 1, column 22"},
    {"empty last argument", "f(a,)", Kind::Parse, "unexpected ')' at line 1, column 5"},
    {"operator at the end", "1 +", Kind::Parse, "unexpected end of the text at line 1, column 4"},
    {"operator before a closer", "(1 + )", Kind::Parse, "unexpected ')' at line 1, column 6"},
    {"mismatched closer", "{1, 2)", Kind::Parse, "unexpected ')' at line 1, column 6"},
    {"nesting too deep", nested(300), Kind::Parse,
     "expression nested too deeply at line 1, column 257"},
    // A bracket the text ends inside is refused where it opens: the innermost one.
    {"unclosed call", "SUM(", Kind::Parse, "unclosed '(' at line 1, column 4"},
    {"unclosed inner call", "F(G(x", Kind::Parse, "unclosed '(' at line 1, column 4"},
    {"unclosed table constructor", "{1, 2", Kind::Parse, "unclosed '{' at line 1, column 1"},
    {"unclosed over several lines", "CALCULATE(\n    SUM(T[x]),\n    FILTER(T, T[y] > 1)\n",
     Kind::Parse, "unclosed '(' at line 1, column 10"},
    // Variables.
    {"variable without a name", "VAR 1 = 1 RETURN 1", Kind::Parse,
     "expected a variable name after VAR, found 1 at line 1, column 5"},
    {"variable with colon equals", "VAR a := 1 RETURN a", Kind::Parse,
     "expected '=' after the variable name, found ':=' at line 1, column 7"},
    {"variables without return", "VAR a = 1", Kind::Parse,
     "expected RETURN, found the end of the text at line 1, column 10"},
    {"return missing before a closer", "f(VAR a = 1 )", Kind::Parse,
     "expected RETURN, found ')' at line 1, column 13"},
    // The items of a query's DEFINE section.
    {"define item without a name", "DEFINE MEASURE = 1", Kind::Parse,
     "expected a name after MEASURE, found '=' at line 1, column 16"},
    {"define item named by a table name", "DEFINE\n    TABLE 'My Table' = {1}", Kind::Parse,
     "a quoted name alone after TABLE is not supported at line 2, column 11"},
    {"define item without equals", "DEFINE MEASURE T[m] 1", Kind::Parse,
     "expected '=' after the name, found 1 at line 1, column 21"},
    {"function without a name", "DEFINE FUNCTION = (a) => a", Kind::Parse,
     "expected a function name after FUNCTION, found '=' at line 1, column 17"},
    {"function with colon equals", "DEFINE FUNCTION f := (a) => a", Kind::Parse,
     "expected '=' after the function name, found ':=' at line 1, column 19"},
    {"function without parameter list", "DEFINE FUNCTION f = a => a", Kind::Parse,
     "expected '(' before the parameters, found a at line 1, column 21"},
    {"parameter that is no name", "DEFINE FUNCTION f = (1) => 1", Kind::Parse,
     "expected a parameter name, found 1 at line 1, column 22"},
    {"parameter without type", "DEFINE FUNCTION f = (a :) => a", Kind::Parse,
     "expected a type after ':', found ')' at line 1, column 25"},
    {"function without arrow", "DEFINE FUNCTION f = (a) a", Kind::Parse,
     "expected '=>' after the parameters, found a at line 1, column 25"},
    {"unclosed parameter list", "DEFINE FUNCTION f = (a", Kind::Parse,
     "unclosed '(' at line 1, column 21"},
    // A shown token stops at its first line end, and after 32 characters.
    {"shown token cut at its line end", "VAR \"two\nlines\" = 1 RETURN 1", Kind::Parse,
     "expected a variable name after VAR, found \"two… at line 1, column 5"},
    {"shown token cut after 32 characters", "VAR 'a table name well over the limit' = 1",
     Kind::Parse,
     "expected a variable name after VAR, found 'a table name well over the limi… at line 1, "
     "column 5"},

    // Tokens left over after the document.
    {"closer without opener", "x )", Kind::TokensLeftOver, "unexpected ')' at line 1, column 3"},
    {"second evaluate", "EVALUATE T\nEVALUATE U", Kind::TokensLeftOver,
     "unexpected EVALUATE at line 2, column 1"},

    // Comments the layout has no place for, refused where they begin.
    {"comment before evaluate", "DEFINE MEASURE T[m] = 1\n-- c\nEVALUATE T",
     Kind::CommentNotPrinted, "a comment that cannot be placed at line 2, column 1"},
    {"comment on a definition's name", "T\n    -- c\n= 1", Kind::CommentNotPrinted,
     "a comment that cannot be placed at line 2, column 5"},
    {"comment after a non-ascii name", "VAR Café /* c */ = 1 RETURN Café", Kind::CommentNotPrinted,
     "a comment that cannot be placed at line 1, column 10"},
};

class DeclineTable : public ::testing::TestWithParam<DeclineCase> {};

TEST_P(DeclineTable, NamesTheFirstProblemAndWhereItIs) {
  const DeclineCase& c = GetParam();
  // Runs the whole public entry point, so each row also checks that earlier stages accept what a
  // later stage refuses.
  const auto result = try_format_dax(c.source);
  // gtest evaluates a streamed message only when the assertion fails, so *result is read only when
  // a value is present.
  ASSERT_FALSE(result.has_value()) << "formatted as: " << *result;
  EXPECT_EQ(result.error().kind, c.kind);
  // to_string must match exactly, including the ellipsis that cuts a shown token at its first line
  // end or after 32 characters.
  EXPECT_EQ(result.error().to_string(), c.text);
}

// case_name turns each row's name into the test's suffix, so a failure names the row rather than
// its index.
INSTANTIATE_TEST_SUITE_P(FormatDecline, DeclineTable, ::testing::ValuesIn(kCases), case_name);

// The message format on its own, from a decline built by hand: the reason, then " at line L,
// column C", with both numbers written as given.
TEST(FormatDecline, WritesItsReasonThenTheLineAndColumn) {
  EXPECT_EQ((FormatDecline{Kind::Parse, "unexpected ','", 3, 14}.to_string()),
            "unexpected ',' at line 3, column 14");
}

}  // namespace
}  // namespace tessarovine::formatters
