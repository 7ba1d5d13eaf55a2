/*
 * Tests one-line rendering of expression lists and the decision whether a list may stay on one
 * line. Each source goes through lex_dax, attach_comments and parse_document in that order,
 * because the comment map needs the lexed tokens and the width test needs the map. Table-driven
 * cases pin down render_flat, contains_call, token_positions and fits_flat on small sources. A
 * reference written directly from the stated width rule is then compared with FlatMeasure on every
 * list and single node of several hand-made sources and of every golden input.dax.
 */
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "dax_format/comments.hpp"
#include "dax_format/flat.hpp"
#include "dax_format/lexer.hpp"
#include "dax_format/parser.hpp"
#include "support/case_name.hpp"
#include "support/dax_token_positions.hpp"

namespace tessarovine::formatters::dax {
namespace {

using testing::CaseName;
using testing::token_positions;

// A source lexed, its comments attached and its tokens parsed.
struct Parsed {
  LexedSource lexed;
  CommentMap comments;
  DaxDocument document;

  // Valid only for a source that parsed as a plain expression; std::get throws bad_variant_access
  // for a definition or a query.
  const NodeList& expression() const { return std::get<Expression>(document.value).nodes; }
};

// The source lexed, its comments attached and its tokens parsed, or what went wrong; callers
// ASSERT on it, so a source that fails stops its test before anything reads the missing result.
std::expected<Parsed, std::string> parse(const std::string& source) {
  auto lexed = lex_dax(source);
  if (!lexed) return std::unexpected("lex: " + lexed.error().to_string());
  // The lexed source is moved into the result first, so that attaching comments and parsing both
  // read the tokens that stay in it.
  Parsed out{std::move(*lexed), {}, {}};
  out.comments = attach_comments(out.lexed.tokens, out.lexed.comments);
  auto parsed = parse_document(out.lexed.tokens);
  // Each error is prefixed with its stage, so an assertion message shows whether lexing or parsing
  // refused the source.
  if (!parsed) return std::unexpected("parse: " + parsed.error().to_string());
  out.document = std::move(parsed->document);
  return out;
}

struct RenderCase {
  std::string name;
  std::string source;
  std::string flat;
};

class FlatRendering : public ::testing::TestWithParam<RenderCase> {};

TEST_P(FlatRendering, WritesTheListOnOneLine) {
  const auto p = parse(GetParam().source);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(render_flat(p->expression()), GetParam().flat);
}

// The cases show the spacing rules: a sign is glued only to a number that follows it ("-1" but "-
// x", and "- -1" for a double sign). NOT and IN are upper-cased, and a call keeps a blank before
// its parenthesis. Empty parentheses print with two blanks between them, while operands in a row
// are simply separated by one blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlatRendering,
    ::testing::Values(RenderCase{"Addition", "1+2", "1 + 2"},
                      RenderCase{"NegativeNumber", "-1", "-1"},
                      RenderCase{"NegatedWord", "-x", "- x"},
                      RenderCase{"NegativeNumberAfterOperator", "a*-1", "a * -1"},
                      RenderCase{"MinusThenNegativeNumber", "a - -1", "a - -1"},
                      RenderCase{"PlusSignAndParentheses", "+.5 - (a)", "+.5 - ( a )"},
                      RenderCase{"DoubleSign", "- - 1", "- -1"},
                      RenderCase{"NotUpperCased", "not x", "NOT x"},
                      RenderCase{"InAndTableConstructor", "x in {1,2}", "x IN { 1, 2 }"},
                      RenderCase{"CallWithoutArguments", "today()", "TODAY ()"},
                      RenderCase{"CallWithOneArgument", "sum(x)", "SUM ( x )"},
                      RenderCase{"CallWithTwoArguments", "DIVIDE(a,b)", "DIVIDE ( a, b )"},
                      RenderCase{"EmptyTableConstructor", "{}", "{ }"},
                      RenderCase{"EmptyParentheses", "()", "(  )"},
                      RenderCase{"OperandsInARow", "1 2 3", "1 2 3"},
                      RenderCase{"VariableBlock", "VAR a = 1 VAR b = 2 RETURN a + b",
                                 "VAR a = 1 VAR b = 2 RETURN a + b"}),
    CaseName{});

TEST(FlatRendering, OrderItemCarriesItsDirection) {
  const auto p = parse("T[x]");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(render_order_item(OrderItem{p->expression(), "DESC"}), "T[x] DESC");
  EXPECT_EQ(render_order_item(OrderItem{p->expression(), std::nullopt}), "T[x]");
}

// The third source has brackets and a variable block but no call, so only an actual Call anywhere
// in the tree makes contains_call true.
TEST(FlatRendering, ContainsCallLooksIntoBracketsAndVariables) {
  for (const auto& [source, has_call] :
       {std::pair{"a + ( { 1, f ( 2 ) } )", true}, std::pair{"VAR a = 1 RETURN TODAY ()", true},
        std::pair{"VAR a = ( 1 ) RETURN { a, b }", false}}) {
    const auto p = parse(source);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(contains_call(p->expression()), has_call) << source;
  }
}

TEST(FlatRendering, TokenPositionsSkipCommasParenthesisAndVariableEquals) {
  //                   0   1 2 3 4 5 6 7 8 9      10
  const auto p = parse("VAR x = f ( a , b ) RETURN x");
  ASSERT_TRUE(p.has_value()) << p.error();
  std::vector<TokenIndex> positions;
  token_positions(p->expression().front(), positions);
  // The block yields VAR, RETURN and its last token (0, 9, 10), then the variable's name (1), the
  // call's name and closer (3, 8), the arguments (5, 7) and the body (10). The equals sign, the
  // opening parenthesis and the comma (2, 4, 6) never appear.
  EXPECT_EQ(positions, (std::vector<TokenIndex>{0, 9, 10, 1, 3, 8, 5, 7, 10}));
}

struct FitCase {
  std::string name;
  std::string source;
  bool fits;
};

class WidthTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(WidthTest, DecidesWhetherTheListStaysOnOneLine) {
  const auto p = parse(GetParam().source);
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(fits_flat(p->comments, p->expression()), GetParam().fits) << GetParam().source;
}

// Builds a bracket name of chars copies of fill, chars + 2 characters long: name_of(3) is "[aaa]".
// A fill of "é" adds two bytes but one character per copy.
std::string name_of(std::size_t chars, const char* fill = "a") {
  std::string out = "[";
  for (std::size_t i = 0; i < chars; ++i) out += fill;
  return out + "]";
}

// With names of 30 and 33 the line is 13 + 32 + 35 = 80 characters and fits; 34 makes 81 and
// breaks. Over-long text alone, or inside single-argument calls and parentheses, stays flat, but
// several arguments, a table constructor or a variable block break. A comment breaks the list only
// when it sits on a token inside it. Comments before the first token or after the last do not, and
// neither do comments on commas, parentheses, a later VAR keyword or a variable's equals sign,
// since token_positions never yields those tokens.
INSTANTIATE_TEST_SUITE_P(
    Cases, WidthTest,
    ::testing::Values(
        // "DIVIDE ( A, B )" is 13 characters besides its two names, each 2 more than its fill.
        FitCase{"EightyCharactersFit", "DIVIDE(" + name_of(30) + ", " + name_of(33) + ")", true},
        FitCase{"EightyOneCharactersBreak", "DIVIDE(" + name_of(30) + ", " + name_of(34) + ")",
                false},
        FitCase{"CountsCharactersNotBytes", "DIVIDE(" + name_of(30) + ", " + name_of(33, "é") + ")",
                true},
        FitCase{"EightyOneCharactersWithAccentsBreak",
                "DIVIDE(" + name_of(31) + ", " + name_of(33, "é") + ")", false},
        FitCase{"LongTextAloneStaysFlat", "\"" + std::string(198, 's') + "\"", true},
        FitCase{"CallOfOneLongTextStaysFlat", "UPPER(\"" + std::string(198, 's') + "\")", true},
        FitCase{"NestedSingleArgumentsStayFlat", "upper(trim((" + name_of(150) + ")))", true},
        FitCase{"LongCallWithSeveralArgumentsBreaks", "IF(a, b, \"" + std::string(198, 's') + "\")",
                false},
        FitCase{"TableConstructorOfLongTextBreaks", "{\"" + std::string(198, 's') + "\"}", false},
        FitCase{"LongVariableBlockBreaks", "VAR a = \"" + std::string(198, 's') + "\" RETURN a",
                false},
        FitCase{"LongOperatorChainBreaks", name_of(60) + " + " + name_of(30), false},
        FitCase{"CommentBeforeInnerTokenBreaks", "a +\n-- inner\nb", false},
        FitCase{"CommentBeforeArgumentBreaks", "f ( a,\n-- inner\nb )", false},
        FitCase{"CommentBehindInnerTokenBreaks", "a -- behind\n+ b", false},
        FitCase{"CommentsAtTheEndsStayFlat", "-- before\na + b -- after", true},
        FitCase{"CommentOnCommaStaysFlat", "f ( a, -- on the comma\n-1 )", true},
        FitCase{"CommentOnParenthesisStaysFlat", "f ( -- on the parenthesis\n-1 )", true},
        FitCase{"CommentBeforeVarStaysFlat", "VAR a = 1\n-- before VAR\nVAR b = 2 RETURN a", true},
        FitCase{"CommentOnVariableEqualsStaysFlat", "VAR a = -- on equals\n-1 RETURN a", true},
        FitCase{"CommentOnVariableNameBreaks", "VAR a -- on the name\n= 1 RETURN a", false},
        FitCase{"CommentBetweenTableAndColumnBreaks", "Orders -- between\n[Amount]", false}),
    CaseName{});

// The width test exactly as stated, from token positions and flat text, to check the
// measured one against.
bool reference_unbreakable(const DaxNode& node) {
  // A node may exceed the width and still stay flat only when breaking it cannot help. That holds
  // for a word, an operator, an empty call or parenthesis, or a call or parenthesis whose single
  // argument is one node that is itself unbreakable. A table constructor qualifies only when
  // empty; a variable block never does.
  return std::visit(
      [](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Term> || std::is_same_v<T, Op>) {
          return true;
        } else if constexpr (std::is_same_v<T, Call>) {
          if (n.args.empty()) return true;
          return n.args.size() == 1 && n.args[0].size() == 1 && reference_unbreakable(n.args[0][0]);
        } else if constexpr (std::is_same_v<T, Parens>) {
          if (n.items.empty()) return true;
          return n.items.size() == 1 && n.items[0].size() == 1 &&
                 reference_unbreakable(n.items[0][0]);
        } else if constexpr (std::is_same_v<T, TableCtor>) {
          return n.items.empty();
        } else {
          return false;
        }
      },
      node.value);
}

// A leading comment on the list's first token and a trailing one on its last are allowed, because
// they print before and after the line. Any other comment on a token that token_positions yields
// forces a break.
bool reference_fits(const CommentMap& comments, std::span<const DaxNode> list) {
  const TokenIndex first = first_token(list.front());
  const TokenIndex last = last_token(list.back());
  std::vector<TokenIndex> positions;
  for (const auto& node : list) token_positions(node, positions);
  for (const TokenIndex p : positions) {
    if (p != first && !comments.leading(p).empty()) return false;
    if (p != last && !comments.trailing(p).empty()) return false;
  }
  // char_count counts characters rather than bytes, so each "é" counts once against kFlatWidth.
  if (char_count(render_flat(list)) <= kFlatWidth) return true;
  return list.size() == 1 && reference_unbreakable(list.front());
}

// Every list of a tree, and every single node of each, as the layout asks about them.
void each_list(std::span<const DaxNode> list,
               const std::function<void(std::span<const DaxNode>)>& f) {
  // The whole list is passed first, then each node alone as a one-node span, then the lists nested
  // inside it. A tree with n lists and m nodes therefore gives n + m calls.
  f(list);
  for (std::size_t i = 0; i < list.size(); ++i) {
    f(list.subspan(i, 1));
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, Call>) {
            for (const auto& arg : n.args) each_list(arg, f);
          } else if constexpr (std::is_same_v<T, Parens> || std::is_same_v<T, TableCtor>) {
            for (const auto& item : n.items) each_list(item, f);
          } else if constexpr (std::is_same_v<T, VarBlock>) {
            for (const auto& var : n.vars) each_list(var.value, f);
            each_list(n.body, f);
          }
        },
        list[i].value);
  }
}

// Hand-made sources that mix comments, nested brackets, variables and long names, plus the text of
// every input.dax under the golden directory beside the test data directory.
std::vector<std::string> measured_sources() {
  std::vector<std::string> sources = {
      "VAR a = f ( x -- c\n) VAR b = { 1,\n-- d\n2 } RETURN ( a\n-- e\n) + b -- f",
      "CALCULATE ( SUM ( T[x] ), FILTER ( ALL ( T ), T[y] > 1 -- keep\n), " + name_of(70) + " )",
      "a + VAR x = 1 -- one\nRETURN x * ( b /* in */ ) + { { 1 }, { 2 } } - -1",
      "f ( g ( h ( " + name_of(90) + " ) ) ) + ( ( ( " + name_of(90) + " ) ) )",
  };
  const auto root = std::filesystem::path(TESSAROVINE_TEST_DATA).parent_path() / "golden";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().filename() != "input.dax") continue;
    // Binary mode keeps the file's bytes unchanged, line ends included, so the lexer sees exactly
    // what the golden tests use.
    std::ifstream in(entry.path(), std::ios::binary);
    sources.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return sources;
}

// Builds one FlatMeasure per source over its comment map. On every list it must agree with the
// reference fits, with the character count of render_flat, and with contains_call.
TEST(WidthTest, MeasuredOnceAgreesWithTheStatedRuleOnEveryList) {
  std::size_t lists = 0;
  for (const auto& source : measured_sources()) {
    auto lexed = lex_dax(source);
    // Sources that do not lex, have no tokens or fail to parse are skipped rather than failed; the
    // count check at the end keeps widespread skipping from passing quietly.
    if (!lexed || lexed->tokens.empty()) continue;
    const CommentMap comments = attach_comments(lexed->tokens, lexed->comments);
    auto parsed = parse_document(lexed->tokens);
    if (!parsed) continue;
    FlatMeasure measure(comments);
    const auto check = [&](std::span<const DaxNode> list) {
      ++lists;
      EXPECT_EQ(measure.fits(list), reference_fits(comments, list)) << source;
      EXPECT_EQ(measure.width(list), char_count(render_flat(list))) << source;
      EXPECT_EQ(measure.has_call(list), contains_call(list)) << source;
    };
    // Walks only the parts that hold expressions: a plain expression, a definition's body, each
    // DEFINE item's body and the EVALUATE expression. A definition's name, ORDER BY and START AT
    // are not visited.
    std::visit(
        [&](const auto& d) {
          using T = std::decay_t<decltype(d)>;
          if constexpr (std::is_same_v<T, Expression>) {
            each_list(d.nodes, check);
          } else if constexpr (std::is_same_v<T, Definition>) {
            each_list(d.body, check);
          } else {
            for (const auto& item : d.items) each_list(item.body, check);
            if (d.evaluate) each_list(*d.evaluate, check);
          }
        },
        parsed->document.value);
  }
  // Requiring more than 500 checked lists means the golden files must have been read and parsed
  // for the test to pass.
  EXPECT_GT(lists, 500u);
}

}  // namespace
}  // namespace tessarovine::formatters::dax
