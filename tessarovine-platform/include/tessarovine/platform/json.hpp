#pragma once
// JSON: an ordered value, a reader built on Boost.JSON's event parser, and a writer of our own
// whose bytes are fixed exactly.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessarovine::platform {
class MemoryBudget;
}

namespace tessarovine::platform::json {

class Value;
using Array = std::vector<Value>;
// Members in input order. After a default parse no two members share a key.
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>;

// A JSON value. Integer literals that fit signed (negative) or unsigned (non-negative) 64 bits
// stay integers, -0 being the integer 0; every other number is a double, read from its text with
// correct rounding (-0.0 keeps its sign).
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double,
                               std::string, Array, Object>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(std::int64_t i) : v_(i) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  [[nodiscard]] bool is_bool() const { return std::holds_alternative<bool>(v_); }
  [[nodiscard]] bool is_int64() const { return std::holds_alternative<std::int64_t>(v_); }
  [[nodiscard]] bool is_uint64() const { return std::holds_alternative<std::uint64_t>(v_); }
  [[nodiscard]] bool is_double() const { return std::holds_alternative<double>(v_); }
  [[nodiscard]] bool is_number() const { return is_int64() || is_uint64() || is_double(); }
  [[nodiscard]] bool is_string() const { return std::holds_alternative<std::string>(v_); }
  [[nodiscard]] bool is_array() const { return std::holds_alternative<Array>(v_); }
  [[nodiscard]] bool is_object() const { return std::holds_alternative<Object>(v_); }

  // Accessors; calling one of the wrong kind is a programming error (std::bad_variant_access).
  [[nodiscard]] bool as_bool() const { return std::get<bool>(v_); }
  [[nodiscard]] std::int64_t as_int64() const { return std::get<std::int64_t>(v_); }
  [[nodiscard]] std::uint64_t as_uint64() const { return std::get<std::uint64_t>(v_); }
  [[nodiscard]] double as_double() const { return std::get<double>(v_); }
  [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(v_); }
  [[nodiscard]] const Array& as_array() const { return std::get<Array>(v_); }
  [[nodiscard]] const Object& as_object() const { return std::get<Object>(v_); }
  [[nodiscard]] std::string& as_string() { return std::get<std::string>(v_); }
  [[nodiscard]] Array& as_array() { return std::get<Array>(v_); }
  [[nodiscard]] Object& as_object() { return std::get<Object>(v_); }

  // The first member with this key, or null when this is not an object or has no such member.
  [[nodiscard]] const Value* find(std::string_view key) const;

  [[nodiscard]] const Storage& storage() const { return v_; }
  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

struct ParseError {
  // e.g. "syntax error", "unexpected end of input", "trailing characters", "nesting too deep",
  // "number out of range", "not enough memory", "the tree would pass its memory budget"
  std::string message;
  // The byte where reading stopped: 1-based line, and 1-based column counted in bytes from the
  // line's start (one past the last byte at the end of the input); both 0 when unknown.
  std::size_t line = 0;
  std::size_t column = 0;
  // The text may be sound: the memory for its tree could not be had, from the system or within
  // the parse's budget.
  bool out_of_memory = false;
  // When the budget refused: the bytes the tree and the reader's bookkeeping would have come to
  // (the whole tree needs more), and the most the budget had for them then; both 0 otherwise.
  std::uint64_t refused_bytes = 0;
  std::uint64_t refused_room = 0;

  // "{message} at line {line} column {column}", or the message alone when the position is unknown.
  [[nodiscard]] std::string to_string() const;
};

struct ParseOptions {
  // Arrays or objects nested this deep or deeper (the outermost being level 1) are rejected.
  std::size_t max_depth = 128;
  // Keep every member of an object, repeats included, in input order (the store's reader needs to
  // see repeats). By default a repeated key is kept once, at its first position, with its last
  // value.
  bool keep_repeated_keys = false;
  // The memory the parse may take, shared with whatever else draws on the same budget (another
  // parse on another thread, say). The tree's words and texts and the reader's bookkeeping are
  // counted against it before they are written, and the parse fails with out_of_memory once they
  // would pass what it has left; the count settles with the budget a few MiB at a time. After a
  // parse that succeeds the Document holds its tree_bytes() taken from the budget and gives them
  // back when it goes (a copy holds none); after one that fails nothing stays taken. None: no
  // limit but the system's. Only parse_document reads it.
  MemoryBudget* budget = nullptr;
};

// Parses one JSON text; only blanks, tabs, carriage returns and line feeds may surround it.
// Strings must be valid UTF-8. A number too large for a double fails ("number out of range"); one
// too small becomes zero.
// Linear in the size of the input, also for objects with hundreds of thousands of members.
[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text,
                                                     ParseOptions options = {});

class Document;

// What a JSON value is. Integers follow Value's rule: negative ones are Int64, the others Uint64.
enum class Kind { Null, Bool, Int64, Uint64, Double, String, Array, Object };

// One value inside a Document, read-only; valid while the Document lives and is not moved from.
// Copying a Node copies a view, never the value.
class Node {
 public:
  [[nodiscard]] Kind kind() const;
  [[nodiscard]] bool is_null() const { return kind() == Kind::Null; }
  [[nodiscard]] bool is_bool() const { return kind() == Kind::Bool; }
  [[nodiscard]] bool is_int64() const { return kind() == Kind::Int64; }
  [[nodiscard]] bool is_uint64() const { return kind() == Kind::Uint64; }
  [[nodiscard]] bool is_double() const { return kind() == Kind::Double; }
  [[nodiscard]] bool is_number() const { return is_int64() || is_uint64() || is_double(); }
  [[nodiscard]] bool is_string() const { return kind() == Kind::String; }
  [[nodiscard]] bool is_array() const { return kind() == Kind::Array; }
  [[nodiscard]] bool is_object() const { return kind() == Kind::Object; }

  // The value of its own kind; on a node of another kind the empty value (false, 0, "").
  [[nodiscard]] bool as_bool() const;
  [[nodiscard]] std::int64_t as_int64() const;
  [[nodiscard]] std::uint64_t as_uint64() const;
  [[nodiscard]] double as_double() const;
  [[nodiscard]] std::string_view as_string() const;

  struct Member;
  class ElementIterator;
  class MemberIterator;
  template <typename Iterator>
  struct Range {
    Iterator first, last;
    [[nodiscard]] Iterator begin() const { return first; }
    [[nodiscard]] Iterator end() const { return last; }
    [[nodiscard]] bool empty() const { return first == last; }
  };
  // An array's elements, or an object's members, in document order; empty for other kinds.
  [[nodiscard]] Range<ElementIterator> elements() const;
  [[nodiscard]] Range<MemberIterator> members() const;
  // The first member with this key, or none when this is not an object or has no such member.
  [[nodiscard]] std::optional<Node> find(std::string_view key) const;

  // The same JSON value: kinds, numbers, texts, elements and members (in order) alike.
  friend bool operator==(const Node& a, const Node& b);

 private:
  friend class Document;
  friend struct NodeAccess;
  Node(const std::uint64_t* word, const char* strings) : word_(word), strings_(strings) {}
  const std::uint64_t* word_;
  const char* strings_;
};

struct Node::Member {
  std::string_view key;
  Node value;
};

class Node::ElementIterator {
 public:
  using value_type = Node;
  using difference_type = std::ptrdiff_t;
  ElementIterator() : at_(nullptr, nullptr) {}
  Node operator*() const { return at_; }
  ElementIterator& operator++();
  ElementIterator operator++(int) {
    ElementIterator was = *this;
    ++*this;
    return was;
  }
  bool operator==(const ElementIterator& other) const { return at_.word_ == other.at_.word_; }

 private:
  friend class Node;
  explicit ElementIterator(Node at) : at_(at) {}
  Node at_;
};

class Node::MemberIterator {
 public:
  using value_type = Member;
  using difference_type = std::ptrdiff_t;
  MemberIterator() : key_(nullptr, nullptr) {}
  Member operator*() const;
  MemberIterator& operator++();
  MemberIterator operator++(int) {
    MemberIterator was = *this;
    ++*this;
    return was;
  }
  bool operator==(const MemberIterator& other) const { return key_.word_ == other.key_.word_; }

 private:
  friend class Node;
  explicit MemberIterator(Node key) : key_(key) {}
  Node key_;  // the member's key; its value follows it
};

// A parsed JSON text held compactly for large documents: one 8-byte word per scalar, key and
// array or object (two for a number that needs all 64 bits and for a string of 64 KiB or more),
// and the texts of strings and keys side by side in one block. That is at most 4 bytes per byte
// of JSON text, whatever the text, plus one word (a lone scalar). Read through Node; a default
// Document is null.
class Document {
 public:
  Document();
  ~Document();
  Document(const Document& other);
  Document& operator=(const Document& other);
  Document(Document&& other) noexcept;
  Document& operator=(Document&& other) noexcept;

  [[nodiscard]] Node root() const;
  // Bytes the tree occupies: its words and its texts.
  [[nodiscard]] std::size_t tree_bytes() const;

  friend bool operator==(const Document& a, const Document& b) { return a.root() == b.root(); }

  struct Blocks;  // the reader's, opaque

 private:
  friend struct DocumentAccess;
  std::unique_ptr<Blocks> blocks_;  // none for the default (null) document
};

// Parses one JSON text into a Document, by the rules of `parse`. Linear in the text. When the
// tree's memory cannot be had the error is "not enough memory" with `out_of_memory` set.
[[nodiscard]] std::expected<Document, ParseError> parse_document(std::string_view text,
                                                                 ParseOptions options = {});

// Parses one JSON text that comes in pieces into a Document, by the rules of parse_document,
// whatever the pieces, so that whoever makes the text never holds it whole. An error's position
// counts from the first byte read; a broken true, false or null that spans two pieces is placed
// at the byte where it breaks rather than where it starts. Linear in the text.
class DocumentReader {
 public:
  // `most_bytes`: the most the whole text may come to. Room for the tree of so much text is
  // reserved at the first piece, so that the tree never moves; only what is written costs memory.
  explicit DocumentReader(std::size_t most_bytes, ParseOptions options = {});
  ~DocumentReader();
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;

  // Reads the next piece of the text. False once the text has failed; what comes after is not
  // looked at.
  [[nodiscard]] bool read(std::string_view piece);
  // Ends the text: its Document, or why there is none. Called once.
  [[nodiscard]] std::expected<Document, ParseError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The same value as a Value tree.
[[nodiscard]] Value to_value(Node node);

// A place in a text: 1-based line and 1-based column, counted in bytes from the line's start.
struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};
// The position of the byte at `offset` (offset == text.size() names the place after the last byte).
[[nodiscard]] TextPosition position_of(std::string_view text, std::size_t offset);

// Tokens let a reader that rejects a parsed value say where the value stood in its text. The
// tokens of a text are, in document order, every scalar, every object key, and every opening and
// closing bracket or brace. A Value parsed with keep_repeated_keys has exactly token_count(value)
// tokens: one per scalar and key, two per array and object.
struct TokenSpan {
  std::size_t begin = 0;  // offset of the token's first byte
  std::size_t end = 0;    // one past its last byte
};
// Token `index` (0-based) of a text that parses; none past the last token.
[[nodiscard]] std::optional<TokenSpan> token_span(std::string_view text, std::size_t index);
[[nodiscard]] std::size_t token_count(const Value& value);

// Writer. Strings: quotation mark and reverse solidus escaped with a reverse solidus; U+0008,
// U+0009, U+000A, U+000C, U+000D as \b \t \n \f \r; other characters below U+0020 as \u00XX with
// lower-case hex; everything else (solidus, U+007F, non-ASCII) as raw UTF-8 bytes.
void append_string(std::string& out, std::string_view text);
// The text as a string, or null when it is absent.
void append_optional_string(std::string& out, const std::optional<std::string>& text);
// Plain decimal.
void append_int(std::string& out, std::int64_t value);
void append_uint(std::string& out, std::uint64_t value);
// The shortest decimal that reads back to the same double, in plain or exponent form, whichever
// is shorter; an exponent has no plus sign and no leading zeros (1e300, 1.5e-7); ".0" is appended
// when the text has no fraction and no exponent (100.0, -0.0). Non-finite values cannot occur in
// parsed JSON; they are written null.
void append_double(std::string& out, double value);
void append_bool(std::string& out, bool value);
// A whole value, compactly: no white space outside strings.
void append_compact(std::string& out, const Value& value);
void append_compact(std::string& out, Node node);
// A whole value, pretty: two-space indent, LF line breaks, ": " after keys, empty containers as
// "{}" / "[]", no final line break.
void append_pretty(std::string& out, const Value& value);

[[nodiscard]] std::string to_compact(const Value& value);
[[nodiscard]] std::string to_compact(Node node);
[[nodiscard]] std::string to_pretty(const Value& value);

// Writes one object straight into the caller's string, in the compact form: `{` when made, then
// each member as `"key":value` with a comma before all but the first, then `}` at close().
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

  // Writes the next member's key and gives the string to append its value to.
  std::string& key(std::string_view name);
  void string(std::string_view name, std::string_view text) { append_string(key(name), text); }
  void uint64(std::string_view name, std::uint64_t number) { append_uint(key(name), number); }
  void boolean(std::string_view name, bool flag) { append_bool(key(name), flag); }
  void value(std::string_view name, const Value& v) { append_compact(key(name), v); }
  void value(std::string_view name, Node v) { append_compact(key(name), v); }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

// What a value is, as the "invalid type" errors of the readers name it: "null", "boolean `true`",
// "integer `-3`", "floating point `1.5`" (the double as the writer writes it), "string \"a\\nb\""
// (quoted, with quote, backslash and controls escaped: \" \\ \n \r \t \0, other controls and
// U+007F as \u{7f}), "sequence" or "map".
[[nodiscard]] std::string describe(const Value& value);

}  // namespace tessarovine::platform::json
