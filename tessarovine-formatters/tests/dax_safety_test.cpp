/*
 * Runs pairs of DAX source and formatter output through check_format_safety in two parameterised
 * suites, each case named by its own name field through CaseName. SafeOutputs expects a value,
 * while UnsafeOutputs expects an error and compares its kind with the case's. The unlexable source
 * shows the split: "a != b" left unchanged is accepted, but rewritten as "a ! = b" it is refused
 * with SourceNotLexed.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/case_name.hpp"
#include "tessarovine/formatters/dax/safety.hpp"

namespace tessarovine::formatters::dax {
namespace {

using testing::CaseName;

// One pair that must pass. Its name becomes the test's name, so it must be unique within the suite
// and usable as a gtest name.
struct SafetyCase {
  std::string name;
  std::string source;
  std::string output;
};

class SafeOutputs : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(SafeOutputs, AreAccepted) {
  const auto safe = check_format_safety(GetParam().source, GetParam().output);
  // The message is built only when the expectation fails, so error() is read only from a result
  // that holds no value.
  EXPECT_TRUE(safe.has_value()) << safe.error().to_string();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeOutputs,
    ::testing::Values(
        SafetyCase{"DeclinedSourceUnchanged", "x )", "x )"},
        SafetyCase{"UnlexableSourceUnchanged", "a != b", "a != b"},
        SafetyCase{"FunctionUpperCasedAndSpaced", "sum(x)+1", "SUM ( x ) + 1\r\n"},
        SafetyCase{"QueryWithByAndAtAdded", "evaluate t order t[a] desc start 1",
                   "EVALUATE\r\nt\r\nORDER BY t[a] DESC\r\nSTART AT 1\r\n"},
        SafetyCase{"ColonEqualsBecomesEquals", "define measure t[m] := 1 var v := 2",
                   "DEFINE\r\n    MEASURE t[m] = 1\r\n    VAR v = 2\r\n"},
        SafetyCase{"ParameterTypeUpperCased", "DEFINE FUNCTION f = (a : scalar foo) => a",
                   "DEFINE\r\n    FUNCTION f = (\r\n            a : SCALAR FOO\r\n   "
                   "     ) =>\r\n        a\r\n"},
        SafetyCase{"CommentsOnly", "-- a\n/* b\nc */", "-- a\r\n/* b\nc */\r\n"},
        SafetyCase{"CommentsKeptInPlace", "a /* x */ -- y\n+ b", "a /* x */ -- y\r\n+ b\r\n"}),
    CaseName{});

// One pair that must be refused, with the violation kind the check has to report for it.
struct UnsafeCase {
  std::string name;
  std::string source;
  std::string output;
  SafetyViolation::Kind kind;
};

class UnsafeOutputs : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(UnsafeOutputs, AreRefusedWithTheirKind) {
  const auto safe = check_format_safety(GetParam().source, GetParam().output);
  // ASSERT rather than EXPECT: when the output is wrongly accepted, the test ends here, before
  // error() is read from a result holding a value. The output is printed to show which case it
  // was.
  ASSERT_FALSE(safe.has_value()) << GetParam().output;
  EXPECT_EQ(safe.error().kind, GetParam().kind) << safe.error().to_string();
}

using Kind = SafetyViolation::Kind;

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeOutputs,
    ::testing::Values(
        // A line comment that swallows what follows it on its line.
        UnsafeCase{"LineCommentSwallowsFollowingText", "MIN ( T[x] ) // d\n/* f\ng */\n/ 1024",
                   "MIN ( T[x] ) // d /* f\ng */\r\n/ 1024\r\n", Kind::TokenChanged},
        UnsafeCase{"CommentDropped", "a + b -- c", "a + b\r\n", Kind::CommentsChanged},
        UnsafeCase{"BlockCommentMovedIntoLineComment", "a /* c */ + b", "a + b -- /* c */\r\n",
                   Kind::CommentsChanged},
        UnsafeCase{"UnknownWordUpperCased", "revenue + 1", "REVENUE + 1\r\n", Kind::TokenChanged},
        UnsafeCase{"ColonEqualsChangedOutsideDefine", "m := 1", "m =\r\n1\r\n", Kind::TokenChanged},
        UnsafeCase{"TokenDropped", "a + b", "a +\r\n", Kind::TokenCount},
        UnsafeCase{"TokenAdded", "a", "a b\r\n", Kind::TokenCount},
        UnsafeCase{"OutputDoesNotLex", "\"a\"", "\"a\r\n", Kind::OutputNotLexed},
        UnsafeCase{"SourceDoesNotLex", "a != b", "a ! = b\r\n", Kind::SourceNotLexed},
        UnsafeCase{"BareKeywordRepeated", "x BY 1", "x BY BY 1\r\n", Kind::TokenChanged}),
    CaseName{});

}  // namespace
}  // namespace tessarovine::formatters::dax
