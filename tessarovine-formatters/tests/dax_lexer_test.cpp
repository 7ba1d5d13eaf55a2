#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dax_format/lexer.hpp"

namespace tessarovine::formatters::dax {
namespace {}  // namespace

void PrintTo(const LexError& error, std::ostream* os) { *os << error.to_string(); }

namespace {

// Tokens as "Kind[text]" joined by blanks, the shortest form that still shows kind and text.
std::string render_tokens(const std::vector<DaxToken>& tokens) {
  std::string out;
  for (const DaxToken& token : tokens) {
    if (!out.empty()) out += ' ';
    out += std::string(to_string(token.kind)) + "[" + token.text + "]";
  }
  return out;
}

struct TokenCase {
  std::string source;
  std::string tokens;
};

class LexerTokens : public ::testing::TestWithParam<TokenCase> {};

TEST_P(LexerTokens, CutsSourceIntoKindsAndTextsAsWritten) {
  SCOPED_TRACE(GetParam().source);
  const auto lexed = lex_dax(GetParam().source);
  ASSERT_TRUE(lexed.has_value()) << lexed.error().to_string();
  EXPECT_EQ(render_tokens(lexed->tokens), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Dax, LexerTokens,
    ::testing::Values(
        TokenCase{"", ""}, TokenCase{" \t\r\n \r\n", ""},
        // Delimited tokens keep delimiters, doubled closers and line feeds.
        TokenCase{"'Orders'[Amount]", "QuotedName['Orders'] BracketName[[Amount]]"},
        TokenCase{"[a]]b]", "BracketName[[a]]b]]"},
        TokenCase{"\"say \"\"hi\"\"\"", "Text[\"say \"\"hi\"\"\"]"},
        TokenCase{"'it''s' \"\"", "QuotedName['it''s'] Text[\"\"]"},
        TokenCase{"\"a\nb -- not a comment\"", "Text[\"a\nb -- not a comment\"]"},
        TokenCase{"[Sales /* kept */ %]", "BracketName[[Sales /* kept */ %]]"},
        // Punctuation and operators, two-character ones first.
        TokenCase{"f(x, {1})",
                  "Word[f] OpenParen[(] Word[x] Comma[,] OpenBrace[{] Number[1] CloseBrace[}] "
                  "CloseParen[)]"},
        TokenCase{"a:=b", "Word[a] Operator[:=] Word[b]"},
        TokenCase{"<>=", "Operator[<>] Operator[=]"},
        TokenCase{"x||y&&z", "Word[x] Operator[||] Word[y] Operator[&&] Word[z]"},
        TokenCase{"=>==<=>=", "Operator[=>] Operator[==] Operator[<=] Operator[>=]"},
        TokenCase{"& * + - / : < = > ^",
                  "Operator[&] Operator[*] Operator[+] Operator[-] Operator[/] Operator[:] "
                  "Operator[<] Operator[=] Operator[>] Operator[^]"},
        TokenCase{"a-", "Word[a] Operator[-]"}, TokenCase{"a/", "Word[a] Operator[/]"},
        TokenCase{"a-b/c", "Word[a] Operator[-] Word[b] Operator[/] Word[c]"},
        // Numbers.
        TokenCase{"1.", "Number[1.]"}, TokenCase{".5", "Number[.5]"},
        TokenCase{"1.5E+3", "Number[1.5E+3]"}, TokenCase{"3e-2", "Number[3e-2]"},
        TokenCase{"1.e5", "Number[1.e5]"}, TokenCase{"2E", "Number[2] Word[E]"},
        TokenCase{"1e+", "Number[1] Word[e] Operator[+]"},
        TokenCase{"1E-x", "Number[1] Word[E] Operator[-] Word[x]"},
        TokenCase{"1.2.3", "Number[1.2] Number[.3]"}, TokenCase{"1abc", "Number[1] Word[abc]"},
        TokenCase{"007", "Number[007]"},
        // Words, with full stops inside them.
        TokenCase{"INFO.TABLES", "Word[INFO.TABLES]"}, TokenCase{"a.b", "Word[a.b]"},
        TokenCase{"_x1.y_2", "Word[_x1.y_2]"}, TokenCase{"T.DIST.2T", "Word[T.DIST.2T]"},
        TokenCase{"t.inv.2t(1)", "Word[t.inv.2t] OpenParen[(] Number[1] CloseParen[)]"},
        // Characters outside ASCII are word characters, spaces and byte-order marks too.
        TokenCase{"Über €uro", "Word[Über] Word[€uro]"}, TokenCase{"a\u00A0b", "Word[a\u00A0b]"},
        TokenCase{"\uFEFFEVALUATE x", "Word[\uFEFFEVALUATE] Word[x]"},
        TokenCase{"売上.合計", "Word[売上.合計]"}, TokenCase{"a.é", "Word[a.é]"},
        // Two hyphens or slashes always open a comment.
        TokenCase{"a--b", "Word[a]"}, TokenCase{"a//b\nc", "Word[a] Word[c]"},
        TokenCase{"a/**/b", "Word[a] Word[b]"}));

struct FailureCase {
  std::string source;
  LexError::Kind kind;
  std::size_t offset;
};

class LexerFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(LexerFailures, RefusesWithKindAndOffset) {
  SCOPED_TRACE(GetParam().source);
  const auto lexed = lex_dax(GetParam().source);
  ASSERT_FALSE(lexed.has_value()) << render_tokens(lexed->tokens);
  EXPECT_EQ(lexed.error(), (LexError{GetParam().kind, GetParam().offset}));
}

using K = LexError::Kind;
INSTANTIATE_TEST_SUITE_P(
    Dax, LexerFailures,
    ::testing::Values(
        FailureCase{"x \"abc", K::UnterminatedText, 2},
        FailureCase{"\"a\"\"", K::UnterminatedText, 0},
        FailureCase{"'abc", K::UnterminatedQuotedName, 0},
        FailureCase{"'a''", K::UnterminatedQuotedName, 0},
        FailureCase{"T[abc", K::UnterminatedBracketName, 1},
        FailureCase{"[a]]", K::UnterminatedBracketName, 0},
        FailureCase{"/*", K::UnterminatedBlockComment, 0},
        FailureCase{"/*/", K::UnterminatedBlockComment, 0},
        FailureCase{"x /* a *", K::UnterminatedBlockComment, 2},
        FailureCase{"a != b", K::UnexpectedCharacter, 2},
        FailureCase{"#", K::UnexpectedCharacter, 0}, FailureCase{"$", K::UnexpectedCharacter, 0},
        FailureCase{"%", K::UnexpectedCharacter, 0}, FailureCase{";", K::UnexpectedCharacter, 0},
        FailureCase{"?", K::UnexpectedCharacter, 0}, FailureCase{"@@x", K::UnexpectedCharacter, 0},
        FailureCase{"\\", K::UnexpectedCharacter, 0}, FailureCase{"]", K::UnexpectedCharacter, 0},
        FailureCase{"`", K::UnexpectedCharacter, 0}, FailureCase{"~", K::UnexpectedCharacter, 0},
        FailureCase{"\x7f", K::UnexpectedCharacter, 0},
        FailureCase{"a\x01", K::UnexpectedCharacter, 1},
        FailureCase{"\x0b", K::UnexpectedCharacter, 0},
        FailureCase{"\x0c", K::UnexpectedCharacter, 0},
        FailureCase{std::string("a\0b", 3), K::UnexpectedCharacter, 1},
        FailureCase{"a|b", K::SingleVerticalBar, 1}, FailureCase{"|", K::SingleVerticalBar, 0},
        FailureCase{"x.", K::StrayFullStop, 1}, FailureCase{"x.+1", K::StrayFullStop, 1},
        FailureCase{"a..b", K::StrayFullStop, 1}, FailureCase{". 5", K::StrayFullStop, 0},
        FailureCase{"a .b", K::StrayFullStop, 2}, FailureCase{"\xff", K::InvalidUtf8, 0},
        FailureCase{"ab\xc3", K::InvalidUtf8, 2}, FailureCase{"\xc0\xaf", K::InvalidUtf8, 0},
        FailureCase{"\"\xed\xa0\x80\"", K::InvalidUtf8, 1},
        FailureCase{"\xf4\x90\x80\x80", K::InvalidUtf8, 0},
        FailureCase{"-- \x80", K::InvalidUtf8, 3}));

// A comment as "prev/next/same|new/text"; prev "-" when absent.
std::string render_comments(const std::vector<RawComment>& comments) {
  std::string out;
  for (const RawComment& c : comments) {
    if (!out.empty()) out += " ; ";
    out += (c.prev ? std::to_string(*c.prev) : "-") + "/" + std::to_string(c.next) + "/" +
           (c.same_line ? "same" : "new") + "/" + c.text;
  }
  return out;
}

struct CommentCase {
  std::string source;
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

INSTANTIATE_TEST_SUITE_P(
    Dax, LexerComments,
    ::testing::Values(
        CommentCase{"a -- c", 1, "0/1/same/-- c"}, CommentCase{"-- c\na", 1, "-/0/new/-- c"},
        CommentCase{"a--b", 1, "0/1/same/--b"}, CommentCase{"a//b", 1, "0/1/same///b"},
        CommentCase{"-- total\n/* x */", 0, "-/0/new/-- total ; -/0/new//* x */"},
        // One carriage return before the line feed leaves a line comment; a block keeps its own.
        CommentCase{"a -- c\r\nb", 2, "0/1/same/-- c"},
        CommentCase{"a -- c\r\r\nb", 2, "0/1/same/-- c\r"},
        CommentCase{"a /* x\r\ny */ b", 2, "0/1/same//* x\r\ny */"},
        // Carriage returns alone end no line comment.
        CommentCase{"a -- c\rb\rc", 1, "0/1/same/-- c\rb\rc"},
        // A line feed inside a block comment does not clear the flag.
        CommentCase{"a /* x\ny */ -- z", 1, "0/1/same//* x\ny */ ; 0/1/same/-- z"},
        CommentCase{"a\n/* x */ -- y\nb", 2, "0/1/new//* x */ ; 0/1/new/-- y"},
        CommentCase{"a\n-- one\nb -- two\n", 2, "0/1/new/-- one ; 1/2/same/-- two"},
        CommentCase{"/* a */ x /* b */ y", 2, "-/0/new//* a */ ; 0/1/same//* b */"},
        CommentCase{"/***/ x", 1, "-/0/new//***/"},
        CommentCase{"x /* -- inner */ -- after /* */", 1,
                    "0/1/same//* -- inner */ ; 0/1/same/-- after /* */"}));

}  // namespace
}  // namespace tessarovine::formatters::dax
