#include <gtest/gtest.h>

#include <span>
#include <string>

#include "dax_format/comments.hpp"
#include "dax_format/lexer.hpp"
#include "support/case_name.hpp"

namespace tessarovine::formatters::dax {
namespace {

using testing::CaseName;

// Non-empty entries as "L<token>:text|text" (leading) and "T<token>:..." (trailing).
std::string render_map(const CommentMap& map) {
  std::string out;
  const auto add = [&](char side, std::size_t token, std::span<const Comment> list) {
    if (list.empty()) return;
    if (!out.empty()) out += ' ';
    out += side + std::to_string(token) + ":";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i > 0 ? "|" : "") + list[i].text;
  };
  for (std::size_t i = 0; i < map.token_count(); ++i) {
    add('L', i, map.leading(i));
    add('T', i, map.trailing(i));
  }
  return out;
}

struct AttachCase {
  std::string name;
  std::string source;
  std::string placed;
};

class CommentAttachment : public ::testing::TestWithParam<AttachCase> {};

TEST_P(CommentAttachment, PlacesEveryCommentOnOneToken) {
  SCOPED_TRACE(GetParam().source);
  const auto lexed = lex_dax(GetParam().source);
  ASSERT_TRUE(lexed.has_value()) << lexed.error().to_string();
  const CommentMap map = attach_comments(lexed->tokens, lexed->comments);
  ASSERT_EQ(map.token_count(), lexed->tokens.size());
  ASSERT_EQ(map.comment_count(), lexed->comments.size());
  EXPECT_EQ(render_map(map), GetParam().placed);
}

INSTANTIATE_TEST_SUITE_P(
    Dax, CommentAttachment,
    ::testing::Values(
        // Rule 1: before a comma, a brace or a call's parenthesis, forward to the next token.
        AttachCase{"BeforeCommaForward", "x -- c\n, y", "L2:-- c"},
        AttachCase{"BeforeCommaInCallForward", "f(a -- c\n, b)", "L4:-- c"},
        AttachCase{"BeforeCallParenthesisForward", "CALCULATE -- c\n( x )", "L2:-- c"},
        AttachCase{"BeforeEmptyCallParenthesisForward", "CALCULATE -- c\n( )", "L2:-- c"},
        AttachCase{"BeforeBraceForward", "x -- c\n{1}", "L2:-- c"},
        AttachCase{"OwnLineBeforeBraceForward", "x\n-- c\n{1}", "L2:-- c"},
        AttachCase{"AfterBraceBeforeBraceForward", "{ -- c\n{1} }", "L2:-- c"},
        // ... or the last token when nothing follows the comma or brace.
        AttachCase{"BeforeFinalCommaOnLastToken", "x\n-- c\n,", "L1:-- c"},
        AttachCase{"BeforeFinalBraceOnLastToken", "x -- c\n{", "L1:-- c"},
        // A parenthesis after anything but a word is no call: rules 2 and 4 decide.
        AttachCase{"EndOfLineBeforeParenthesisAfterNumber", "1 -- c\n(2)", "T0:-- c"},
        AttachCase{"OwnLineBeforeParenthesisAfterNumber", "1\n-- c\n(2)", "L1:-- c"},
        AttachCase{"FirstLineBeforeParenthesis", "-- c\n(2)", "L0:-- c"},
        // Rule 2: at the end of a line, behind the token before it unless that is an opener.
        AttachCase{"EndOfLineBehindCall", "SUM ( x ) -- total", "T3:-- total"},
        AttachCase{"EndOfLineBeforeOperator", "x -- c\n+ y", "T0:-- c"},
        AttachCase{"BlockCommentBetweenWords", "x /* c */ y", "T0:/* c */"},
        AttachCase{"EndOfLineBeforeClosingParenthesis", "f(x -- c\n)", "T2:-- c"},
        // Rule 3: above an operator, NOT or IN, or after the last token: behind the operand.
        AttachCase{"AboveOperator", "x\n-- c\n+ y", "T0:-- c"},
        AttachCase{"AboveIn", "x\n-- c\nIN {1}", "T0:-- c"},
        AttachCase{"AboveNot", "x\n-- c\nnot y", "T0:-- c"},
        AttachCase{"AfterLastToken", "x\n-- c", "T0:-- c"},
        AttachCase{"AfterOpenerAboveOperator", "( -- c\n+ 1 )", "T0:-- c"},
        AttachCase{"AfterFinalComma", "a, -- c\n", "T1:-- c"},
        // Rule 4: before the next token.
        AttachCase{"AfterCommaBeforeNextToken", "a, -- c\nb", "L2:-- c"},
        AttachCase{"AfterBraceBeforeNumber", "{ -- c\n1 }", "L1:-- c"},
        AttachCase{"BlockCommentAfterParenthesis", "( /* c */ 1 )", "L1:/* c */"},
        AttachCase{"OwnLineBetweenWords", "a\n-- c\nb", "L1:-- c"},
        AttachCase{"BeforeFirstToken", "-- c\nx", "L0:-- c"},
        AttachCase{"AboveWordStartingWithIn", "x\n-- c\nINX", "L1:-- c"},
        // Several comments on one token keep their source order.
        AttachCase{"TwoCommentsBehindOneToken", "a -- one\n-- two\n+ b", "T0:-- one|-- two"},
        AttachCase{"TwoCommentsBeforeOneToken", "/* a */ /* b */ x", "L0:/* a */|/* b */"},
        // A later comment may land on an earlier token than the one before it.
        AttachCase{"LaterCommentOnEarlierToken", "x -- a\n, -- b\n+ y", "T1:-- b L2:-- a"}),
    CaseName{});

TEST(CommentAttachment, OrdinalsFollowSourceOrderAcrossTokens) {
  const auto lexed = lex_dax("-- zero\na /* one */ + -- two\nb -- three");
  ASSERT_TRUE(lexed.has_value());
  const CommentMap map = attach_comments(lexed->tokens, lexed->comments);
  ASSERT_EQ(render_map(map), "L0:-- zero T0:/* one */ T1:-- two T2:-- three");
  EXPECT_EQ(map.leading(0)[0].ordinal, 0u);
  EXPECT_EQ(map.trailing(0)[0].ordinal, 1u);
  EXPECT_EQ(map.trailing(1)[0].ordinal, 2u);
  EXPECT_EQ(map.trailing(2)[0].ordinal, 3u);
}

}  // namespace
}  // namespace tessarovine::formatters::dax
