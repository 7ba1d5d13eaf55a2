#include <gtest/gtest.h>

#include <string>

#include "tessarovine/formatters/dax/safety.hpp"

namespace tessarovine::formatters::dax {
namespace {

struct SafetyCase {
  std::string source;
  std::string output;
};

class SafeOutputs : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(SafeOutputs, AreAccepted) {
  const auto safe = check_format_safety(GetParam().source, GetParam().output);
  EXPECT_TRUE(safe.has_value()) << safe.error().to_string();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeOutputs,
    ::testing::Values(SafetyCase{"x )", "x )"}, SafetyCase{"a != b", "a != b"},
                      SafetyCase{"sum(x)+1", "SUM ( x ) + 1\r\n"},
                      SafetyCase{"evaluate t order t[a] desc start 1",
                                 "EVALUATE\r\nt\r\nORDER BY t[a] DESC\r\nSTART AT 1\r\n"},
                      SafetyCase{"define measure t[m] := 1 var v := 2",
                                 "DEFINE\r\n    MEASURE t[m] = 1\r\n    VAR v = 2\r\n"},
                      SafetyCase{"DEFINE FUNCTION f = (a : scalar foo) => a",
                                 "DEFINE\r\n    FUNCTION f = (\r\n            a : SCALAR FOO\r\n   "
                                 "     ) =>\r\n        a\r\n"},
                      SafetyCase{"-- a\n/* b\nc */", "-- a\r\n/* b\nc */\r\n"},
                      SafetyCase{"a /* x */ -- y\n+ b", "a /* x */ -- y\r\n+ b\r\n"}));

struct UnsafeCase {
  std::string source;
  std::string output;
  SafetyViolation::Kind kind;
};

class UnsafeOutputs : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(UnsafeOutputs, AreRefusedWithTheirKind) {
  const auto safe = check_format_safety(GetParam().source, GetParam().output);
  ASSERT_FALSE(safe.has_value()) << GetParam().output;
  EXPECT_EQ(safe.error().kind, GetParam().kind) << safe.error().to_string();
}

using Kind = SafetyViolation::Kind;

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeOutputs,
    ::testing::Values(
        // A line comment that swallows what follows it on its line.
        UnsafeCase{"MIN ( T[x] ) // d\n/* f\ng */\n/ 1024",
                   "MIN ( T[x] ) // d /* f\ng */\r\n/ 1024\r\n", Kind::TokenChanged},
        UnsafeCase{"a + b -- c", "a + b\r\n", Kind::CommentsChanged},
        UnsafeCase{"a /* c */ + b", "a + b -- /* c */\r\n", Kind::CommentsChanged},
        UnsafeCase{"revenue + 1", "REVENUE + 1\r\n", Kind::TokenChanged},
        UnsafeCase{"m := 1", "m =\r\n1\r\n", Kind::TokenChanged},
        UnsafeCase{"a + b", "a +\r\n", Kind::TokenCount},
        UnsafeCase{"a", "a b\r\n", Kind::TokenCount},
        UnsafeCase{"\"a\"", "\"a\r\n", Kind::OutputNotLexed},
        UnsafeCase{"a != b", "a ! = b\r\n", Kind::SourceNotLexed},
        UnsafeCase{"x BY 1", "x BY BY 1\r\n", Kind::TokenChanged}));

}  // namespace
}  // namespace tessarovine::formatters::dax
