/*
 * Tests parse_document on the token lists that lex_dax makes from DAX sources: the trees it builds
 * for plain expressions, definitions and queries, the error kind and token index it fails with,
 * where it stops when tokens remain, and its nesting limit. Trees are compared through the
 * one-line form of dump, whose roots read "expr:", "def:" or "query:". In every expected dump, the
 * number after @ is a token index, and two numbers joined by a hyphen span a table name and its
 * bracketed column.
 */
#include <gtest/gtest.h>

#include <string>

#include "dax_format/lexer.hpp"
#include "dax_format/parser.hpp"
#include "support/case_name.hpp"
#include "support/dax_tree_dump.hpp"

namespace tessarovine::formatters::dax {
namespace {

using testing::CaseName;

using testing::dump;

}  // namespace

// As in the lexer tests, this lets gtest print a ParseError through to_string.
void PrintTo(const ParseError& error, std::ostream* os) { *os << error.to_string(); }

namespace {

// A source that fails to lex fails the test and yields no tokens, which parse_document then
// refuses with NoTokens.
std::vector<DaxToken> tokens_of(const std::string& source) {
  auto lexed = lex_dax(source);
  EXPECT_TRUE(lexed.has_value()) << source;
  return lexed ? std::move(lexed->tokens) : std::vector<DaxToken>{};
}

struct TreeCase {
  std::string name;
  std::string source;
  std::string tree;
};

class ParserTrees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ParserTrees, BuildsTheDocumentFromEveryToken) {
  SCOPED_TRACE(GetParam().source);
  const auto tokens = tokens_of(GetParam().source);
  const auto parsed = parse_document(tokens);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  // end equal to the token count means every token went into the document.
  EXPECT_EQ(parsed->end, tokens.size());
  EXPECT_EQ(dump(parsed->document), GetParam().tree);
}

// Known function names and keywords used as operands come back upper-cased, such as "sum" to SUM
// and "asc" to ASC. Unknown names such as MyFunc and sÜm, and words that merely start with a
// keyword such as EVALUATEX, stay as written. NOT before a parenthesis is a call; otherwise it is
// an operator. A brace list is marked +rows when any element is itself a brace list. Operands may
// follow one another with no operator. "VAR = 1" is a definition named VAR, while "'T' = 1" stays
// a comparison.
INSTANTIATE_TEST_SUITE_P(
    Expressions, ParserTrees,
    ::testing::Values(
        TreeCase{"CallWithColumn", "SUM(Orders[Amount])", "expr: SUM@0(Orders[Amount]@2-3)@4"},
        TreeCase{"CallInLowerCaseWithBlanks", "sum ( orders[amount] )",
                 "expr: SUM@0(orders[amount]@2-3)@4"},
        TreeCase{"UnknownFunctionCall", "MyFunc(1)", "expr: MyFunc@0(1@2)@3"},
        TreeCase{"InfoFunctionWithoutArguments", "info.tables()", "expr: INFO.TABLES@0()@2"},
        TreeCase{"DottedFunctionWithDigit", "t.dist.2t(x, 2)", "expr: T.DIST.2T@0(x@2, 2@4)@5"},
        TreeCase{"NonAsciiFunctionName", "sÜm(1)", "expr: sÜm@0(1@2)@3"},
        TreeCase{"VariablesInsideArgument", "CALCULATE([m], VAR x = 1 RETURN x)",
                 "expr: CALCULATE@0([m]@2, VAR@4{x@5 = 1@7} RETURN@8{x@9}@9)@10"},
        TreeCase{"ColumnReferences", "'My T'[c] + T[d]", "expr: 'My T'[c]@0-1 op:+@2 T[d]@3-4"},
        TreeCase{"DoubledQuotesInNamesAndText", "'Sales ''24'''[Net €] & \"x\"\"y\"",
                 "expr: 'Sales ''24'''[Net €]@0-1 op:&@2 \"x\"\"y\"@3"},
        TreeCase{"UnarySign", "a + -1", "expr: a@0 op:+@1 op:-@2 1@3"},
        TreeCase{"InWithTableConstructor", "x IN {1, 2}", "expr: x@0 op:IN@1 {@2 1@3, 2@5}@6"},
        TreeCase{"NotAsOperator", "not x", "expr: op:NOT@0 x@1"},
        TreeCase{"NotAsFunction", "NOT(x)", "expr: NOT@0(x@2)@3"},
        TreeCase{"InAndNotCall", "x in y && not(z)", "expr: x@0 op:IN@1 y@2 op:&&@3 NOT@4(z@6)@7"},
        TreeCase{"TrueUpperCased", "true", "expr: TRUE@0"},
        TreeCase{"TableKeywordUpperCased", "table", "expr: TABLE@0"},
        TreeCase{"PlainWord", "Revenue", "expr: Revenue@0"},
        TreeCase{"NonAsciiWord", "über", "expr: über@0"},
        TreeCase{"KeywordsAsOperands", "asc + measure", "expr: ASC@0 op:+@1 MEASURE@2"},
        TreeCase{"WordStartingWithEvaluate", "EVALUATEX + 1", "expr: EVALUATEX@0 op:+@1 1@2"},
        TreeCase{"OperandsWithoutOperators", "1 2 3", "expr: 1@0 2@1 3@2"},
        TreeCase{"ParenthesesWithListAndEmpty", "(1, 2) * ( )",
                 "expr: (@0 1@1, 2@3)@4 op:*@5 (@6)@7"},
        TreeCase{"NestedRows", "{{1, 2}, {3, 4}}",
                 "expr: {@0 {@1 1@2, 2@4}@5, {@7 3@8, 4@10}@11}@12+rows"},
        TreeCase{"MixedRows", "{1, {2}}", "expr: {@0 1@1, {@3 2@4}@5}@6+rows"},
        TreeCase{"FlatTableConstructor", "{1, 2}", "expr: {@0 1@1, 2@3}@4"},
        TreeCase{"EmptyTableConstructor", "{}", "expr: {@0}@1"},
        TreeCase{"TwoVariables", "VAR a = 1 VAR b = 2 RETURN a + b",
                 "expr: VAR@0{a@1 = 1@3; b@5 = 2@7} RETURN@8{a@9 op:+@10 b@11}@11"},
        TreeCase{"NestedVariableBlocks", "var a = var b = 1 return b return a",
                 "expr: VAR@0{a@1 = VAR@3{b@4 = 1@6} RETURN@7{b@8}@8} RETURN@9{a@10}@10"},
        TreeCase{"VarAsDefinitionName", "VAR = 1", "def: [VAR@0] =@1 1@2"},
        TreeCase{"QuotedTableIsComparison", "'T' = 1", "expr: 'T'@0 op:=@1 1@2"},
        TreeCase{"NumberComparison", "1 = 1", "expr: 1@0 op:=@1 1@2"}),
    CaseName{});

// The name may be a word, a bracket name, a table with its column, or even a keyword, or it may be
// absent altogether as in "= 1 + 2"; both = and := are accepted after it.
INSTANTIATE_TEST_SUITE_P(
    Definitions, ParserTrees,
    ::testing::Values(TreeCase{"NameEquals", "Total = SUM(x)", "def: [Total@0] =@1 SUM@2(x@4)@5"},
                      TreeCase{"BracketNameColonEquals", "[Total] := SUM(x)",
                               "def: [[Total]@0] :=@1 SUM@2(x@4)@5"},
                      TreeCase{"ColumnName", "'Orders'[Amount] = 1",
                               "def: ['Orders'[Amount]@0-1] =@2 1@3"},
                      TreeCase{"VariablesInBody", "T[m] := VAR x = 1 RETURN x",
                               "def: [T[m]@0-1] :=@2 VAR@3{x@4 = 1@6} RETURN@7{x@8}@8"},
                      TreeCase{"KeywordAsName", "true = 1", "def: [true@0] =@1 1@2"},
                      TreeCase{"WithoutName", "= 1 + 2", "def: [] =@0 1@1 op:+@2 2@3"}),
    CaseName{});

// ORDER without BY and START without AT are accepted, and the dump writes both in full. Inside
// DEFINE a VAR may use :=, which a VAR in an expression refuses with MissingVarEquals. DESC inside
// a call is an operand; only the word after the ORDER BY item is its direction. A FUNCTION body
// runs on over what follows, so a second FUNCTION or a MEASURE after it becomes operands and
// operators of that body. A MEASURE after a MEASURE body, by contrast, starts a definition of its
// own.
INSTANTIATE_TEST_SUITE_P(
    Queries, ParserTrees,
    ::testing::Values(
        TreeCase{"OrderWithoutByAndStartAt", "EVALUATE T ORDER T[x] DESC, T[y] START AT 1",
                 "query: EVALUATE@0 T@1 ORDER BY [T[x]@3-4 DESC] [T[y]@7-8] START AT 1@11"},
        TreeCase{"LowerCaseStartWithoutAt", "evaluate x order by y asc start 1, \"a\"",
                 "query: EVALUATE@0 x@1 ORDER BY [y@4 ASC] START AT 1@7, \"a\"@9"},
        TreeCase{"DirectionInsideCall", "EVALUATE T ORDER BY f(desc) asc",
                 "query: EVALUATE@0 T@1 ORDER BY [f@4(DESC@6)@7 ASC]"},
        TreeCase{"TwoMeasures", "DEFINE MEASURE T[m] = 1 MEASURE T[n] = 2 EVALUATE {1}",
                 "query: DEFINE@0 [MEASURE@1 T[m]@2-3 =@4 1@5] [MEASURE@6 T[n]@7-8 =@9 2@10] "
                 "EVALUATE@11 {@12 1@13}@14"},
        TreeCase{"VarTableAndColumn", "define var x := 1 table t = {1} column T[c] = 2 evaluate t",
                 "query: DEFINE@0 [VAR@1 x@2 =@3 1@4] [TABLE@5 t@6 =@7 {@8 1@9}@10] "
                 "[COLUMN@11 T[c]@12-13 =@14 2@15] EVALUATE@16 t@17"},
        TreeCase{"QuotedMeasureTable", "DEFINE MEASURE 'Orders'[Total] = f(table) EVALUATE 1",
                 "query: DEFINE@0 [MEASURE@1 'Orders'[Total]@2-3 =@4 f@5(TABLE@7)@8] "
                 "EVALUATE@9 1@10"},
        TreeCase{"DefineAlone", "DEFINE", "query: DEFINE@0"},
        TreeCase{"DefineWithoutEvaluate", "DEFINE MEASURE T[m] = 1",
                 "query: DEFINE@0 [MEASURE@1 T[m]@2-3 =@4 1@5]"},
        TreeCase{"FunctionWithTypedParameter",
                 "DEFINE FUNCTION F = (a : scalar numeric, b) => a + b",
                 "query: DEFINE@0 [FUNCTION@1 F =@3 (a: SCALAR NUMERIC, b) a@13 op:+@14 b@15]"},
        TreeCase{"SecondFunctionInFirstBody",
                 "DEFINE FUNCTION f = () => 1 FUNCTION g = (x : anyval) => x",
                 "query: DEFINE@0 [FUNCTION@1 f =@3 () 1@7 FUNCTION@8 g@9 op:=@10 "
                 "(@11 x@12 op::@13 anyval@14)@15 op:=>@16 x@17]"},
        TreeCase{"MeasureAfterFunctionInItsBody", "DEFINE FUNCTION f = () => 1 MEASURE T[m] = 2",
                 "query: DEFINE@0 [FUNCTION@1 f =@3 () 1@7 MEASURE@8 T[m]@9-10 op:=@11 2@12]"}),
    CaseName{});

struct FailureCase {
  std::string name;
  std::string source;
  ParseError::Kind kind;
  // at is the token index the parser blames: the token where something expected was missing, or
  // the token count when the source ran out first.
  TokenIndex at;
};

class ParserFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ParserFailures, FailsWithKindAndPosition) {
  SCOPED_TRACE(GetParam().source);
  const auto parsed = parse_document(tokens_of(GetParam().source));
  // The dump is built only if parsing unexpectedly succeeded, which is when parsed holds a
  // document.
  ASSERT_FALSE(parsed.has_value()) << dump(parsed->document);
  EXPECT_EQ(parsed.error(), (ParseError{GetParam().kind, GetParam().at}));
}

using K = ParseError::Kind;
// Worked indexes: "VAR a := 1 RETURN a" blames token 2, the :=. "VAR a = 1" blames 4, one past its
// last token, where RETURN was due. "(1 2" blames 0, the unclosed opener, and "{1 )" blames 2, the
// wrong closer. "DEFINE FUNCTION F = (a b) => a" blames 6, the b where a comma or closer was due.
// RETURN with no VAR and a lone closer both read as an empty expression at 0.
INSTANTIATE_TEST_SUITE_P(
    Dax, ParserFailures,
    ::testing::Values(
        FailureCase{"VarWithColonEquals", "VAR a := 1 RETURN a", K::MissingVarEquals, 2},
        FailureCase{"VarWithoutReturn", "VAR a = 1", K::MissingReturn, 4},
        FailureCase{"ReturnWithoutBody", "VAR a = 1 x RETURN", K::EmptyExpression, 6},
        FailureCase{"VarWithoutName", "f(VAR = 1 RETURN 1)", K::MissingVarName, 3},
        FailureCase{"VarWithQuotedName", "VAR 'a' = 1 RETURN 1", K::MissingVarName, 1},
        FailureCase{"EndsWithOperator", "1 +", K::EndsWithOperator, 2},
        FailureCase{"ArgumentEndsWithOperator", "f(a, b -)", K::EndsWithOperator, 6},
        FailureCase{"EmptyLastArgument", "f(a,)", K::EmptyExpression, 4},
        FailureCase{"UnclosedParenthesis", "(1 2", K::Unclosed, 0},
        FailureCase{"BraceClosedByParenthesis", "{1 )", K::MissingCloser, 2},
        FailureCase{"CallClosedByBrace", "f(1}", K::MissingCloser, 3},
        FailureCase{"ReturnWithoutVar", "RETURN 1", K::EmptyExpression, 0},
        FailureCase{"LoneCloser", ")", K::EmptyExpression, 0},
        FailureCase{"DefinitionWithoutBody", "x = ", K::EmptyExpression, 2},
        FailureCase{"EqualsAlone", "=", K::EmptyExpression, 1},
        FailureCase{"EvaluateWithoutTable", "EVALUATE", K::EmptyExpression, 1},
        FailureCase{"OrderByWithoutItem", "EVALUATE T ORDER BY", K::EmptyExpression, 4},
        FailureCase{"OrderByEndsWithComma", "EVALUATE T ORDER BY x,", K::EmptyExpression, 6},
        FailureCase{"StartAtWithoutValue", "EVALUATE T START AT", K::EmptyExpression, 4},
        FailureCase{"StartAtEndsWithComma", "EVALUATE T START AT 1,", K::EmptyExpression, 6},
        FailureCase{"QuotedTableName", "DEFINE TABLE 'My Table' = {1}", K::QuotedDefineName, 3},
        FailureCase{"MeasureWithoutName", "DEFINE MEASURE = 1", K::MissingDefineName, 2},
        FailureCase{"MeasureWithoutEquals", "DEFINE MEASURE T[m] 1", K::MissingDefineEquals, 4},
        FailureCase{"MeasureWithoutBody", "DEFINE MEASURE T[m] =", K::EmptyExpression, 5},
        FailureCase{"MeasureEndsWithOperator", "DEFINE MEASURE T[m] = 1 +", K::EndsWithOperator, 7},
        FailureCase{"FunctionWithColonEquals", "DEFINE FUNCTION F := (a) => a",
                    K::MissingFunctionEquals, 3},
        FailureCase{"FunctionWithoutName", "DEFINE FUNCTION = (a) => a", K::MissingFunctionName, 2},
        FailureCase{"FunctionWithoutParameterList", "DEFINE FUNCTION F = a => a",
                    K::MissingParameterList, 4},
        FailureCase{"ParameterWithoutType", "DEFINE FUNCTION F = (a :) => a", K::BadParameter, 7},
        FailureCase{"ParameterListEndsWithComma", "DEFINE FUNCTION F = (a,) => a", K::BadParameter,
                    7},
        FailureCase{"NumberAsParameter", "DEFINE FUNCTION F = (1) => a", K::BadParameter, 5},
        FailureCase{"ParametersWithoutComma", "DEFINE FUNCTION F = (a b) => a", K::MissingCloser,
                    6},
        FailureCase{"FunctionWithoutArrow", "DEFINE FUNCTION F = (a) a", K::MissingArrow, 7},
        FailureCase{"FunctionWithoutBody", "DEFINE FUNCTION F = (a) =>", K::EmptyExpression, 8}),
    CaseName{});

struct LeftoverCase {
  std::string name;
  std::string source;
  // end is the index of the first token the document left unread.
  TokenIndex end;
};

class ParserLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

TEST_P(ParserLeftovers, ReportsWhereTheDocumentEnded) {
  SCOPED_TRACE(GetParam().source);
  const auto tokens = tokens_of(GetParam().source);
  const auto parsed = parse_document(tokens);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  EXPECT_EQ(parsed->end, GetParam().end);
  // Leftover tokens are not a parse error: parsing succeeds, and only end, short of the token
  // count, shows that tokens remain.
  EXPECT_LT(parsed->end, tokens.size());
}

INSTANTIATE_TEST_SUITE_P(
    Dax, ParserLeftovers,
    ::testing::Values(LeftoverCase{"StrayCloser", "x )", 1},
                      LeftoverCase{"CommaAtTopLevel", "1, 2", 1},
                      LeftoverCase{"SecondEvaluate", "EVALUATE T EVALUATE U", 2},
                      LeftoverCase{"OrderAfterExpression", "VAR a = 1 RETURN a ORDER", 6},
                      LeftoverCase{"OrderAfterDefinitionWithoutEvaluate",
                                   "DEFINE MEASURE T[m] = 1 ORDER", 6},
                      LeftoverCase{"OrderAfterCommentsInMeasureBody",
                                   "DEFINE MEASURE T[m] = 1 -- c\n/* */ x ORDER", 7},
                      LeftoverCase{"WordAfterDirection", "EVALUATE 1 ORDER BY x DESC y", 6},
                      LeftoverCase{"OrderAfterDefine", "DEFINE ORDER", 1},
                      LeftoverCase{"ReturnAfterDefinition", "Total = 1 RETURN", 3}),
    CaseName{});

TEST(Parser, RefusesAnEmptyTokenList) {
  // An empty token list is refused outright and blamed at index 0.
  EXPECT_EQ(parse_document({}).error(), (ParseError{K::NoTokens, 0}));
}

std::string repeated(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

// This passes while OneLevelPastTheLimit, with one more pair, fails; together they pin the limit
// exactly at kMaxNestingDepth.
TEST(Parser, AcceptsNestingUpToTheLimit) {
  const std::size_t deepest = kMaxNestingDepth - 1;  // the outer list is one level itself
  const auto tokens = tokens_of(repeated("(", deepest) + "1" + repeated(")", deepest));
  const auto parsed = parse_document(tokens);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  EXPECT_EQ(parsed->end, tokens.size());
}

struct DeepCase {
  std::string name;
  std::string source;
};

class ParserDepthLimit : public ::testing::TestWithParam<DeepCase> {};

// The parse must come back with TooDeep instead of crashing; only the kind is checked, not the
// index.
TEST_P(ParserDepthLimit, DeclinesPathologicalNestingWithoutExhaustingTheStack) {
  const auto parsed = parse_document(tokens_of(GetParam().source));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().kind, K::TooDeep);
}

// Each case nests one construct far past the limit: parentheses closed or left open, calls,
// braces, VAR values, VAR bodies, and measure bodies of signed parentheses.
INSTANTIATE_TEST_SUITE_P(
    Dax, ParserDepthLimit,
    ::testing::Values(DeepCase{"OneLevelPastTheLimit", repeated("(", kMaxNestingDepth) + "1" +
                                                           repeated(")", kMaxNestingDepth)},
                      DeepCase{"Parentheses", repeated("(", 100000) + "1" + repeated(")", 100000)},
                      DeepCase{"UnclosedParentheses", repeated("(", 100000)},
                      DeepCase{"Calls", repeated("f(", 100000) + "1" + repeated(")", 100000)},
                      DeepCase{"Braces", repeated("{", 100000) + repeated("}", 100000)},
                      DeepCase{"VariableValues", repeated("VAR a = ", 100000) + "1"},
                      DeepCase{"VariableBodies", repeated("VAR a = 1 RETURN ", 100000) + "a"},
                      DeepCase{"MeasureBodies", "DEFINE MEASURE T[m] = " + repeated("-(", 100000)}),
    CaseName{});

// The source is "1" followed by " + -1" 20000 times, which makes 1 + 3 × 20000 = 60001 tokens.
// Binary plus and unary minus do not nest, so the expression stays one flat list with one node per
// token, and it is accepted even though its length is far past the nesting limit.
TEST(Parser, ReadsLongFlatListsWithoutNesting) {
  const auto tokens = tokens_of("1" + repeated(" + -1", 20000));
  const auto parsed = parse_document(tokens);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  EXPECT_EQ(std::get<Expression>(parsed->document.value).nodes.size(), tokens.size());
}

}  // namespace
}  // namespace tessarovine::formatters::dax
