/*
 * Tests lex_dax on three fronts: the kinds and texts of the tokens it cuts, the error kind and
 * byte offset it refuses with, and the comments it records apart from the tokens. Tokens keep
 * their source text exactly, delimiters and doubled quotes or closers included, while whitespace
 * and comments leave the token list. Each comment carries the indexes of its neighbouring tokens
 * and a flag telling whether a line feed separates it from the token before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dax_format/lexer.hpp"
#include "support/case_name.hpp"

namespace tessarovine::formatters::dax {
namespace {}  // namespace

// Declared in the namespace of LexError, so gtest finds it by argument-dependent lookup and prints
// errors through to_string in failure messages.
void PrintTo(const LexError& error, std::ostream* os) { *os << error.to_string(); }

namespace {

using testing::CaseName;

// Tokens as "Kind[text]" joined by blanks, the shortest form that still shows kind and text.
std::string render_tokens(const std::vector<DaxToken>& tokens) {
  // For example, "a-" renders as "Word[a] Operator[-]", and an empty token list renders as the
  // empty string.
  std::string out;
  for (const DaxToken& token : tokens) {
    if (!out.empty()) out += ' ';
    out += std::string(to_string(token.kind)) + "[" + token.text + "]";
  }
  return out;
}

// tokens is the expected list in render_tokens form; it is empty when the source yields no tokens.
struct TokenCase {
  std::string name;
  std::string source;
  std::string tokens;
};

class LexerTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(LexerTokens, CutsSourceIntoKindsAndTextsAsWritten) {
  // Adds the source text to every failure message from this test.
  SCOPED_TRACE(GetParam().source);
  const auto lexed = lex_dax(GetParam().source);
  ASSERT_TRUE(lexed.has_value()) << lexed.error().to_string();
  EXPECT_EQ(render_tokens(lexed->tokens), GetParam().tokens);
}

// Operators are read greedily from the left: "<>=" gives "<>" then "=", and "=>==<=>=" splits into
// four two-character operators. An exponent needs a digit after the E and its optional sign;
// otherwise the number ends and E starts a word, as in "2E" and "1e+". A second full stop ends one
// number and starts the next, so "1.2.3" gives "1.2" and ".3". Blanks, tabs, CR and LF separate
// tokens, and a source made only of these lexes to no tokens.
INSTANTIATE_TEST_SUITE_P(
    Dax, LexerTokens,
    ::testing::Values(
        TokenCase{"EmptySource", "", ""}, TokenCase{"WhiteSpaceOnly", " \t\r\n \r\n", ""},
        // Delimited tokens keep delimiters, doubled closers and line feeds.
        TokenCase{"QuotedAndBracketNames", "'Orders'[Amount]",
                  "QuotedName['Orders'] BracketName[[Amount]]"},
        TokenCase{"BracketNameWithDoubledCloser", "[a]]b]", "BracketName[[a]]b]]"},
        TokenCase{"TextWithDoubledQuotes", "\"say \"\"hi\"\"\"", "Text[\"say \"\"hi\"\"\"]"},
        TokenCase{"QuotedNameWithDoubledQuoteAndEmptyText", "'it''s' \"\"",
                  "QuotedName['it''s'] Text[\"\"]"},
        TokenCase{"TextKeepsLineFeedAndHyphens", "\"a\nb -- not a comment\"",
                  "Text[\"a\nb -- not a comment\"]"},
        TokenCase{"BracketNameKeepsCommentMarks", "[Sales /* kept */ %]",
                  "BracketName[[Sales /* kept */ %]]"},
        // Punctuation and operators, two-character ones first.
        TokenCase{"Punctuation", "f(x, {1})",
                  "Word[f] OpenParen[(] Word[x] Comma[,] OpenBrace[{] Number[1] CloseBrace[}] "
                  "CloseParen[)]"},
        TokenCase{"ColonEquals", "a:=b", "Word[a] Operator[:=] Word[b]"},
        TokenCase{"NotEqualThenEquals", "<>=", "Operator[<>] Operator[=]"},
        TokenCase{"DoubleBarAndDoubleAmpersand", "x||y&&z",
                  "Word[x] Operator[||] Word[y] Operator[&&] Word[z]"},
        TokenCase{"TwoCharacterComparisons",
                  "=>==<=>=", "Operator[=>] Operator[==] Operator[<=] Operator[>=]"},
        TokenCase{"SingleCharacterOperators", "& * + - / : < = > ^",
                  "Operator[&] Operator[*] Operator[+] Operator[-] Operator[/] Operator[:] "
                  "Operator[<] Operator[=] Operator[>] Operator[^]"},
        TokenCase{"TrailingMinus", "a-", "Word[a] Operator[-]"},
        TokenCase{"TrailingSlash", "a/", "Word[a] Operator[/]"},
        TokenCase{"MinusAndSlashBetweenWords", "a-b/c",
                  "Word[a] Operator[-] Word[b] Operator[/] Word[c]"},
        // Numbers.
        TokenCase{"NumberEndingInFullStop", "1.", "Number[1.]"},
        TokenCase{"NumberStartingWithFullStop", ".5", "Number[.5]"},
        TokenCase{"ExponentWithSign", "1.5E+3", "Number[1.5E+3]"},
        TokenCase{"LowerCaseNegativeExponent", "3e-2", "Number[3e-2]"},
        TokenCase{"ExponentAfterFullStop", "1.e5", "Number[1.e5]"},
        TokenCase{"ExponentWithoutDigitsIsAWord", "2E", "Number[2] Word[E]"},
        TokenCase{"SignedExponentWithoutDigits", "1e+", "Number[1] Word[e] Operator[+]"},
        TokenCase{"ExponentSignBeforeWord", "1E-x", "Number[1] Word[E] Operator[-] Word[x]"},
        TokenCase{"SecondFullStopStartsANumber", "1.2.3", "Number[1.2] Number[.3]"},
        TokenCase{"DigitsThenLetters", "1abc", "Number[1] Word[abc]"},
        TokenCase{"LeadingZeros", "007", "Number[007]"},
        // Words, with full stops inside them.
        TokenCase{"WordWithFullStop", "INFO.TABLES", "Word[INFO.TABLES]"},
        TokenCase{"ShortWordWithFullStop", "a.b", "Word[a.b]"},
        TokenCase{"UnderscoresAndDigitsInWord", "_x1.y_2", "Word[_x1.y_2]"},
        TokenCase{"WordWithTwoFullStopsAndDigit", "T.DIST.2T", "Word[T.DIST.2T]"},
        TokenCase{"DottedFunctionCall", "t.inv.2t(1)",
                  "Word[t.inv.2t] OpenParen[(] Number[1] CloseParen[)]"},
        // Characters outside ASCII are word characters, spaces and byte-order marks too.
        TokenCase{"NonAsciiLetters", "Über €uro", "Word[Über] Word[€uro]"},
        TokenCase{"NoBreakSpaceInsideWord", "a\u00A0b", "Word[a\u00A0b]"},
        TokenCase{"ByteOrderMarkInsideWord", "\uFEFFEVALUATE x", "Word[\uFEFFEVALUATE] Word[x]"},
        TokenCase{"CjkWordsWithFullStop", "売上.合計", "Word[売上.合計]"},
        TokenCase{"NonAsciiAfterFullStop", "a.é", "Word[a.é]"},
        // Two hyphens or slashes always open a comment.
        TokenCase{"DoubleHyphenOpensComment", "a--b", "Word[a]"},
        TokenCase{"DoubleSlashOpensComment", "a//b\nc", "Word[a] Word[c]"},
        TokenCase{"EmptyBlockComment", "a/**/b", "Word[a] Word[b]"}),
    CaseName{});

struct FailureCase {
  std::string name;
  std::string source;
  // kind and offset together form the expected LexError; offset counts bytes from the start of
  // source.
  LexError::Kind kind;
  std::size_t offset;
};

class LexerFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LexerFailures, RefusesWithKindAndOffset) {
  SCOPED_TRACE(GetParam().source);
  const auto lexed = lex_dax(GetParam().source);
  // The streamed tokens are built only when the assertion fails, which is when lexing succeeded
  // and lexed holds tokens.
  ASSERT_FALSE(lexed.has_value()) << render_tokens(lexed->tokens);
  // Compares the whole LexError, so a right kind at a wrong offset still fails.
  EXPECT_EQ(lexed.error(), (LexError{GetParam().kind, GetParam().offset}));
}

using K = LexError::Kind;
// An unterminated text, name or block comment reports the offset of its opener, so "T[abc" gives 1
// for the bracket. Invalid UTF-8 reports the offset of the bad byte even inside a text or comment,
// so "-- \x80" gives 3. A name or text ending in a doubled closer is still open, since the pair
// stands for one closer inside it. A full stop not joined to a word or number, as in "x." or "a
// .b", is a StrayFullStop at its own offset.
INSTANTIATE_TEST_SUITE_P(
    Dax, LexerFailures,
    ::testing::Values(
        FailureCase{"TextOpenAtEnd", "x \"abc", K::UnterminatedText, 2},
        FailureCase{"TextEndingInDoubledQuote", "\"a\"\"", K::UnterminatedText, 0},
        FailureCase{"QuotedNameOpenAtEnd", "'abc", K::UnterminatedQuotedName, 0},
        FailureCase{"QuotedNameEndingInDoubledQuote", "'a''", K::UnterminatedQuotedName, 0},
        FailureCase{"BracketNameOpenAtEnd", "T[abc", K::UnterminatedBracketName, 1},
        FailureCase{"BracketNameEndingInDoubledCloser", "[a]]", K::UnterminatedBracketName, 0},
        FailureCase{"BlockCommentOpenAtEnd", "/*", K::UnterminatedBlockComment, 0},
        FailureCase{"BlockCommentOpenerSlashDoesNotClose", "/*/", K::UnterminatedBlockComment, 0},
        FailureCase{"BlockCommentEndingInStar", "x /* a *", K::UnterminatedBlockComment, 2},
        FailureCase{"ExclamationMark", "a != b", K::UnexpectedCharacter, 2},
        FailureCase{"Hash", "#", K::UnexpectedCharacter, 0},
        FailureCase{"Dollar", "$", K::UnexpectedCharacter, 0},
        FailureCase{"Percent", "%", K::UnexpectedCharacter, 0},
        FailureCase{"Semicolon", ";", K::UnexpectedCharacter, 0},
        FailureCase{"QuestionMark", "?", K::UnexpectedCharacter, 0},
        FailureCase{"AtSign", "@@x", K::UnexpectedCharacter, 0},
        FailureCase{"Backslash", "\\", K::UnexpectedCharacter, 0},
        FailureCase{"LoneClosingBracket", "]", K::UnexpectedCharacter, 0},
        FailureCase{"Backtick", "`", K::UnexpectedCharacter, 0},
        FailureCase{"Tilde", "~", K::UnexpectedCharacter, 0},
        FailureCase{"Delete", "\x7f", K::UnexpectedCharacter, 0},
        FailureCase{"ControlCharacter", "a\x01", K::UnexpectedCharacter, 1},
        FailureCase{"VerticalTab", "\x0b", K::UnexpectedCharacter, 0},
        FailureCase{"FormFeed", "\x0c", K::UnexpectedCharacter, 0},
        FailureCase{"NulCharacter", std::string("a\0b", 3), K::UnexpectedCharacter, 1},
        FailureCase{"SingleBarBetweenWords", "a|b", K::SingleVerticalBar, 1},
        FailureCase{"SingleBarAlone", "|", K::SingleVerticalBar, 0},
        FailureCase{"FullStopEndingWord", "x.", K::StrayFullStop, 1},
        FailureCase{"FullStopBeforeOperator", "x.+1", K::StrayFullStop, 1},
        FailureCase{"TwoFullStopsInWord", "a..b", K::StrayFullStop, 1},
        FailureCase{"FullStopBeforeBlank", ". 5", K::StrayFullStop, 0},
        FailureCase{"FullStopAfterBlank", "a .b", K::StrayFullStop, 2},
        FailureCase{"ByteFF", "\xff", K::InvalidUtf8, 0},
        FailureCase{"TruncatedSequence", "ab\xc3", K::InvalidUtf8, 2},
        FailureCase{"OverlongEncoding", "\xc0\xaf", K::InvalidUtf8, 0},
        FailureCase{"SurrogateInText", "\"\xed\xa0\x80\"", K::InvalidUtf8, 1},
        FailureCase{"AboveUnicodeRange", "\xf4\x90\x80\x80", K::InvalidUtf8, 0},
        FailureCase{"ContinuationByteInComment", "-- \x80", K::InvalidUtf8, 3}),
    CaseName{});

// A comment as "prev/next/same|new/text"; prev "-" when absent.
std::string render_comments(const std::vector<RawComment>& comments) {
  // Comments are joined by " ; ". next equals the token count when no token follows: "a -- c" has
  // one token and shows "0/1".
  std::string out;
  for (const RawComment& c : comments) {
    if (!out.empty()) out += " ; ";
    out += (c.prev ? std::to_string(*c.prev) : "-") + "/" + std::to_string(c.next) + "/" +
           (c.same_line ? "same" : "new") + "/" + c.text;
  }
  return out;
}

struct CommentCase {
  std::string name;
  std::string source;
  // The token count is checked too, so a comment that swallowed the text after it shows up as
  // fewer tokens.
  std::size_t token_count;
  std::string comments;
};

class LexerComments : public ::testing::TestWithParam<CommentCase> {};

TEST_P(LexerComments, RecordsNeighboursLineFlagAndText) {
  SCOPED_TRACE(GetParam().source);
  const auto lexed = lex_dax(GetParam().source);
  ASSERT_TRUE(lexed.has_value()) << lexed.error().to_string();
  EXPECT_EQ(lexed->tokens.size(), GetParam().token_count);
  EXPECT_EQ(render_comments(lexed->comments), GetParam().comments);
}

// A line comment ends at an LF and drops the one CR right before it, so "-- c\r\r\n" keeps one CR
// in its text. A lone CR ends nothing, so "-- c\rb\rc" takes the rest of the source and leaves one
// token. Comments before the first token have no prev and are "new". Otherwise the flag turns
// "new" only when an LF outside any comment lies between the previous token and the comment, so
// "a\n-- one\nb -- two" gives "new" then "same".
INSTANTIATE_TEST_SUITE_P(
    Dax, LexerComments,
    ::testing::Values(
        CommentCase{"LineCommentAfterToken", "a -- c", 1, "0/1/same/-- c"},
        CommentCase{"LineCommentBeforeFirstToken", "-- c\na", 1, "-/0/new/-- c"},
        CommentCase{"LineCommentWithoutBlank", "a--b", 1, "0/1/same/--b"},
        CommentCase{"SlashLineComment", "a//b", 1, "0/1/same///b"},
        CommentCase{"CommentsWithoutTokens", "-- total\n/* x */", 0,
                    "-/0/new/-- total ; -/0/new//* x */"},
        // One carriage return before the line feed leaves a line comment; a block keeps its own.
        CommentCase{"CrLfEndsLineComment", "a -- c\r\nb", 2, "0/1/same/-- c"},
        CommentCase{"SecondCarriageReturnStaysInComment", "a -- c\r\r\nb", 2, "0/1/same/-- c\r"},
        CommentCase{"BlockCommentKeepsCrLf", "a /* x\r\ny */ b", 2, "0/1/same//* x\r\ny */"},
        // Carriage returns alone end no line comment.
        CommentCase{"CarriageReturnsAloneEndNoComment", "a -- c\rb\rc", 1, "0/1/same/-- c\rb\rc"},
        // A line feed inside a block comment does not clear the flag.
        CommentCase{"LineFeedInBlockKeepsSameLine", "a /* x\ny */ -- z", 1,
                    "0/1/same//* x\ny */ ; 0/1/same/-- z"},
        CommentCase{"CommentsAfterLineFeed", "a\n/* x */ -- y\nb", 2,
                    "0/1/new//* x */ ; 0/1/new/-- y"},
        CommentCase{"CommentOnOwnLineThenBehindToken", "a\n-- one\nb -- two\n", 2,
                    "0/1/new/-- one ; 1/2/same/-- two"},
        CommentCase{"BlockCommentsBeforeAndBetween", "/* a */ x /* b */ y", 2,
                    "-/0/new//* a */ ; 0/1/same//* b */"},
        CommentCase{"BlockCommentOfStars", "/***/ x", 1, "-/0/new//***/"},
        CommentCase{"CommentMarksInsideComments", "x /* -- inner */ -- after /* */", 1,
                    "0/1/same//* -- inner */ ; 0/1/same/-- after /* */"}),
    CaseName{});

}  // namespace
}  // namespace tessarovine::formatters::dax
