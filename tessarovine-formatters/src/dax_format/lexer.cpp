/*
 * Cuts DAX source into tokens and comments in one left-to-right pass. run first checks that the
 * whole text is valid UTF-8, then calls step until the end. Each step consumes whitespace, a token
 * or a comment, or stops with a LexError naming the kind and byte offset. Tokens keep their exact
 * text and starting offset. Comments are kept apart, each recording the token index before and
 * after it and whether a token preceded it on its line. same_line_ is set by each token and
 * cleared by each newline.
 */
#include "dax_format/lexer.hpp"

#include <array>
#include <cstddef>
#include <string>

#include "tessarovine/platform/ascii.hpp"
#include "tessarovine/platform/utf8.hpp"

namespace tessarovine::formatters::dax {

using platform::is_ascii_digit;
using platform::is_ascii_letter;

namespace {

// Two-character operators are tried first, so "<=" is one token rather than "<" then "=". A lone |
// is not in either list and is refused.
constexpr std::array<std::string_view, 8> kTwoCharOperators = {
    ":=", "=>", "==", "<=", ">=", "<>", "&&", "||"};
constexpr std::string_view kOneCharOperators = "&*+-/:<=>^";

// A byte of 0x80 or above starts a word, so names with non-ASCII letters lex as words.
bool is_word_start(unsigned char c) { return c == '_' || is_ascii_letter(c) || c >= 0x80; }

bool is_word_part(unsigned char c) { return is_word_start(c) || is_ascii_digit(c); }

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {
    // Real DAX averages more than four bytes a token; reserving spares most regrowth copies.
    out_.tokens.reserve(source.size() / 4 + 1);
    out_.token_offsets.reserve(source.size() / 4 + 1);
  }

  std::expected<LexedSource, LexError> run() {
    // Validating the whole text first lets every later scan treat bytes from 0x80 up as parts of
    // whole characters.
    if (const auto bad = platform::utf8::first_invalid(src_)) {
      return std::unexpected(LexError{LexError::Kind::InvalidUtf8, *bad});
    }
    while (pos_ < src_.size()) {
      if (auto error = step()) return std::unexpected(*error);
    }
    return std::move(out_);
  }

 private:
  std::optional<LexError> step() {
    const unsigned char c = at(pos_);
    switch (c) {
      // A carriage return is skipped like a blank; only a line feed clears same_line_.
      case '\t':
      case '\r':
      case ' ':
        ++pos_;
        return std::nullopt;
      case '\n':
        ++pos_;
        same_line_ = false;
        return std::nullopt;
      case '"':
        return delimited('"', TokenKind::Text, LexError::Kind::UnterminatedText);
      case '\'':
        return delimited('\'', TokenKind::QuotedName, LexError::Kind::UnterminatedQuotedName);
      case '[':
        return delimited(']', TokenKind::BracketName, LexError::Kind::UnterminatedBracketName);
      case '(':
        return single(TokenKind::OpenParen);
      case ')':
        return single(TokenKind::CloseParen);
      case '{':
        return single(TokenKind::OpenBrace);
      case '}':
        return single(TokenKind::CloseBrace);
      case ',':
        return single(TokenKind::Comma);
      default:
        break;
    }
    // Comments are tested before operators; otherwise "--" would lex as two minus signs and "//"
    // as two slashes.
    if ((c == '-' && at(pos_ + 1) == '-') || (c == '/' && at(pos_ + 1) == '/')) {
      line_comment();
      return std::nullopt;
    }
    if (c == '/' && at(pos_ + 1) == '*') return block_comment();
    if (operator_token()) return std::nullopt;
    // A full stop followed by a digit starts a number, as in .5. A sign is never part of a number:
    // -5 lexes as an operator, then a number.
    if (is_ascii_digit(c) || (c == '.' && is_ascii_digit(at(pos_ + 1)))) {
      number();
      return std::nullopt;
    }
    if (is_word_start(c)) {
      word();
      return std::nullopt;
    }
    // A full stop here neither precedes a digit nor continues a word, because word() takes those.
    if (c == '.') return LexError{LexError::Kind::StrayFullStop, pos_};
    if (c == '|') return LexError{LexError::Kind::SingleVerticalBar, pos_};
    return LexError{LexError::Kind::UnexpectedCharacter, pos_};
  }

  // The byte at `i`, or 0 past the end (no rule treats NUL as anything but a refusal).
  unsigned char at(std::size_t i) const {
    return i < src_.size() ? static_cast<unsigned char>(src_[i]) : 0;
  }

  void push(TokenKind kind, std::size_t end) {
    // The text is copied verbatim together with its start offset, and the token marks the current
    // line as holding a token.
    out_.tokens.push_back(DaxToken{std::string(src_.substr(pos_, end - pos_)), kind});
    out_.token_offsets.push_back(pos_);
    pos_ = end;
    same_line_ = true;
  }

  std::optional<LexError> single(TokenKind kind) {
    push(kind, pos_ + 1);
    return std::nullopt;
  }

  // A string, quoted name or bracket name: a doubled closer is content, a single one closes.
  std::optional<LexError> delimited(char closer, TokenKind kind, LexError::Kind unterminated) {
    // The search starts after the opener. For "a""b" the first quote found is followed by another,
    // so both are skipped as content and the next lone quote closes the string. For a bracket name
    // the closer is ], so [a]]b] is one token.
    std::size_t i = pos_ + 1;
    while (true) {
      const std::size_t found = src_.find(closer, i);
      // An unterminated literal is reported at its opener, not at the end of the source.
      if (found == std::string_view::npos) return LexError{unterminated, pos_};
      if (found + 1 < src_.size() && src_[found + 1] == closer) {
        i = found + 2;
        continue;
      }
      push(kind, found + 1);
      return std::nullopt;
    }
  }

  void add_comment(std::string text) {
    // prev is the index of the last token so far and is absent before the first; next is the index
    // the following token will get.
    const auto count = static_cast<TokenIndex>(out_.tokens.size());
    std::optional<TokenIndex> prev;
    if (count > 0) prev = count - 1;
    out_.comments.push_back(RawComment{prev, count, std::move(text), same_line_});
    out_.comment_offsets.push_back(pos_);
  }

  void line_comment() {
    // The comment stops before the line feed and drops a carriage return before it. pos_ is left
    // at the line feed so the next step clears same_line_.
    std::size_t end = src_.find('\n', pos_);
    if (end == std::string_view::npos) end = src_.size();
    std::size_t text_end = end;
    if (text_end > pos_ && src_[text_end - 1] == '\r') --text_end;
    add_comment(std::string(src_.substr(pos_, text_end - pos_)));
    pos_ = end;
  }

  std::optional<LexError> block_comment() {
    // The search starts after the opening asterisk, so "/*/" does not close itself.
    const std::size_t close = src_.find("*/", pos_ + 2);
    if (close == std::string_view::npos) {
      return LexError{LexError::Kind::UnterminatedBlockComment, pos_};
    }
    // The stored text keeps both delimiters.
    add_comment(std::string(src_.substr(pos_, close + 2 - pos_)));
    pos_ = close + 2;
    return std::nullopt;
  }

  bool operator_token() {
    // The pair is tested only when at least two bytes remain.
    if (src_.size() - pos_ >= 2) {
      const std::string_view two = src_.substr(pos_, 2);
      for (const std::string_view op : kTwoCharOperators) {
        if (two == op) {
          push(TokenKind::Operator, pos_ + 2);
          return true;
        }
      }
    }
    if (kOneCharOperators.find(src_[pos_]) != std::string_view::npos) {
      push(TokenKind::Operator, pos_ + 1);
      return true;
    }
    return false;
  }

  void number() {
    std::size_t i = pos_;
    while (is_ascii_digit(at(i))) ++i;
    // A full stop after the digits takes any digits that follow, so "1." lexes as one number.
    if (at(i) == '.') {
      ++i;
      while (is_ascii_digit(at(i))) ++i;
    }
    // The exponent is taken only when a digit follows the optional sign. For 1e+x, j passes the +,
    // finds no digit, and the number stays "1"; "e" then lexes as a word and "+" as an operator.
    if (at(i) == 'E' || at(i) == 'e') {
      std::size_t j = i + 1;
      if (at(j) == '+' || at(j) == '-') ++j;
      if (is_ascii_digit(at(j))) {
        while (is_ascii_digit(at(j))) ++j;
        i = j;
      }
    }
    push(TokenKind::Number, i);
  }

  // Non-ASCII bytes only occur in whole, validated sequences, so taking them byte by byte
  // never ends a word inside a character. A full stop stays inside the word when a word
  // character follows it; a digit counts too, so T.DIST.2T and T.INV.2T stay one word each.
  void word() {
    std::size_t i = pos_;
    while (true) {
      // A full stop followed by a blank or the end stops the word before it, and step then refuses
      // that full stop.
      if (is_word_part(at(i))) {
        ++i;
      } else if (at(i) == '.' && is_word_part(at(i + 1))) {
        i += 2;
      } else {
        break;
      }
    }
    push(TokenKind::Word, i);
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  bool same_line_ = false;
  LexedSource out_;
};

}  // namespace

// Values outside the enumerators give "Unknown".
std::string_view to_string(TokenKind kind) {
  switch (kind) {
    case TokenKind::Word:
      return "Word";
    case TokenKind::Number:
      return "Number";
    case TokenKind::Text:
      return "Text";
    case TokenKind::BracketName:
      return "BracketName";
    case TokenKind::QuotedName:
      return "QuotedName";
    case TokenKind::OpenParen:
      return "OpenParen";
    case TokenKind::CloseParen:
      return "CloseParen";
    case TokenKind::OpenBrace:
      return "OpenBrace";
    case TokenKind::CloseBrace:
      return "CloseBrace";
    case TokenKind::Comma:
      return "Comma";
    case TokenKind::Operator:
      return "Operator";
  }
  return "Unknown";
}

std::string_view LexError::kind_text() const {
  switch (kind) {
    case Kind::UnterminatedText:
      return "unterminated string";
    case Kind::UnterminatedQuotedName:
      return "unterminated quoted name";
    case Kind::UnterminatedBracketName:
      return "unterminated bracket name";
    case Kind::UnterminatedBlockComment:
      return "unterminated block comment";
    case Kind::StrayFullStop:
      return "full stop outside a word or number";
    case Kind::SingleVerticalBar:
      return "single vertical bar";
    case Kind::UnexpectedCharacter:
      return "unexpected character";
    case Kind::InvalidUtf8:
      return "invalid UTF-8";
  }
  return "unknown lexer error";
}

std::string LexError::to_string() const {
  // An example result is "unterminated string at byte 12", where the offset is that of the opener
  // or of the refused character.
  return std::string(kind_text()) + " at byte " + std::to_string(offset);
}

std::expected<LexedSource, LexError> lex_dax(std::string_view source) {
  return Lexer(source).run();
}

}  // namespace tessarovine::formatters::dax
