// The JSON reader: Boost.JSON's event parser writing the words of a Document.

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <optional>
#include <stdexcept>

#include "json/tape.hpp"
#include "tessarovine/platform/json.hpp"
#include "tessarovine/platform/memory_budget.hpp"

namespace tessarovine::platform::json {
namespace {

namespace bj = boost::json;

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether a decimal number whose conversion left the double range is too large rather than too
// small: its first significant digit stands at or above the units place.
bool is_too_large(std::string_view text) {
  const std::size_t e = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, e);
  if (mantissa.starts_with('-')) mantissa.remove_prefix(1);
  const std::size_t point = mantissa.find('.');
  const auto integer_digits =
      static_cast<std::int64_t>(point == std::string_view::npos ? mantissa.size() : point);
  std::int64_t first_significant = 0;  // index among the digits, the point not counted
  for (const char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    ++first_significant;
  }
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = text.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    for (const char c : digits)
      exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  return integer_digits - 1 - first_significant + exponent >= 0;
}

// Small objects are searched linearly for a repeated key; from this size on a key table is kept.
constexpr std::size_t kIndexFrom = 16;

// Thrown by the builder when the budget cannot cover what it is about to write.
struct OverBudget {
  BudgetRefusal refusal;
};

// Builds a Document's words and texts from the parser's events. A repeated key is found when it
// is read (the table holds each key's first position); an object that had one is rewritten when
// it closes, each key at its first position with its last value. Everything it writes is counted
// against the budget first: the tree, and the key tables and repeats it keeps on the way.
class TapeBuilder {
 public:
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

  TapeBuilder(std::size_t most_bytes, const ParseOptions& options)
      : tally_(options.budget),
        keep_repeated_keys_(options.keep_repeated_keys),
        most_bytes_(most_bytes),
        blocks_(std::make_unique<Document::Blocks>()) {}

  // The finished tree, which holds its bytes' lease.
  std::unique_ptr<Document::Blocks> take() {
    blocks_->words.shrink();
    blocks_->strings.shrink();
    blocks_->lease =
        tally_.keep(blocks_->words.size() * sizeof(std::uint64_t) + blocks_->strings.size());
    return std::move(blocks_);
  }

  // A text of n bytes has at most n / 2 + 1 words (each takes at least two bytes of text, but a
  // lone scalar), and strings no longer than the text; room for both is reserved at once for the
  // most the text may come to, so the blocks never move while they fill (a move would hold the
  // old block and its copy at once). Only what is written costs memory, and the budget counts it
  // before it is written.
  bool on_document_begin(bj::error_code&) {
    blocks_->words.reserve(most_bytes_ / 2 + 1);
    blocks_->strings.reserve(most_bytes_);
    return true;
  }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_array_begin(bj::error_code&) {
    open(tape::kArray);
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    close();
    return true;
  }
  bool on_object_begin(bj::error_code&) {
    open(tape::kObject);
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    if (!frames_[depth_ - 1].repeats.empty()) drop_repeats();
    close();
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    append_text(s);
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    append_text(s);
    push_text(tape::kString, tape::kLongString);
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    append_text(s);
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    append_text(s);
    const std::size_t at = words().size();
    push_text(tape::kKey, tape::kLongKey);
    if (!keep_repeated_keys_) note_key(at);
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  // -0 is an integer literal like any other: the integer 0.
  bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
    number_.clear();
    if (i >= tape::kSmallMin && i <= tape::kSmallMax) {
      push(tape::make(tape::kSmallInt, static_cast<std::uint64_t>(i) & tape::kPayloadMask));
    } else if (i < 0) {
      push_wide(tape::kNegative64, static_cast<std::uint64_t>(i));
    } else {
      push_wide(tape::kUnsigned64, static_cast<std::uint64_t>(i));
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
    number_.clear();
    if (u <= static_cast<std::uint64_t>(tape::kSmallMax)) {
      push(tape::make(tape::kSmallInt, u));
    } else {
      push_wide(tape::kUnsigned64, u);
    }
    return true;
  }
  // Boost's own conversion is not correctly rounded: read the number again from its text, which
  // is copied only when it came in parts.
  bool on_double(double, bj::string_view s, bj::error_code& ec) {
    std::string_view number(s.data(), s.size());
    if (!number_.empty()) {
      number_.append(s.data(), s.size());
      number = number_;
    }
    double d = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), d).ec ==
        std::errc::result_out_of_range) {
      if (is_too_large(number)) {
        ec = bj::error::exponent_overflow;
        return false;
      }
      d = number.starts_with('-') ? -0.0 : 0.0;
    }
    number_.clear();
    push_wide(tape::kDouble, std::bit_cast<std::uint64_t>(d));
    return true;
  }

  bool on_bool(bool b, bj::error_code&) {
    push(tape::make(b ? tape::kTrue : tape::kFalse, 0));
    return true;
  }
  bool on_null(bj::error_code&) {
    push(tape::make(tape::kNull, 0));
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  struct Frame {
    std::size_t header = 0;   // position of the container's word
    std::size_t members = 0;  // keys read so far, repeats included
    // Open addressing over the positions (plus one) of the object's first keys; empty below
    // kIndexFrom members.
    std::vector<std::uint64_t> table;
    std::size_t distinct = 0;
    // Each repeated key: the position of its first key and its own, in reading order.
    std::vector<std::pair<std::size_t, std::size_t>> repeats;
  };

  tape::Block<std::uint64_t>& words() { return blocks_->words; }
  tape::Block<char>& strings() { return blocks_->strings; }

  static std::uint64_t bookkeeping_of(const Frame& f) {
    return f.table.capacity() * sizeof(std::uint64_t) +
           f.repeats.capacity() * sizeof(std::pair<std::size_t, std::size_t>);
  }

  // Has the budget cover `more` bytes beyond the tree and the bookkeeping so far, before they are
  // written.
  void count(std::uint64_t more) {
    const std::uint64_t bytes =
        words().size() * sizeof(std::uint64_t) + strings().size() + bookkeeping_ + more;
    if (!tally_.cover(bytes)) throw OverBudget{tally_.refusal()};
  }

  void push(std::uint64_t word) {
    count(sizeof word);
    words().push(word);
  }

  void append_text(bj::string_view s) {
    count(s.size());
    strings().append(s.data(), s.size());
  }

  void open(tape::Tag tag) {
    push(tape::make(tag, 0));
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.header = words().size() - 1;
    f.members = 0;
    f.table.clear();
    f.distinct = 0;
    f.repeats.clear();
  }

  void close() {
    Frame& f = frames_[--depth_];
    words()[f.header] |= words().size() - f.header - 1;
    if (f.table.capacity() > kIndexFrom * 64) {  // keep only small tables' memory
      bookkeeping_ -= f.table.capacity() * sizeof(std::uint64_t);
      f.table = {};
    }
  }

  void push_wide(tape::Tag tag, std::uint64_t bits) {
    count(2 * sizeof bits);
    words().push(tape::make(tag, 0));
    words().push(bits);
  }

  // The word of the string or key whose text runs from text_start_ to the end of the block.
  void push_text(tape::Tag tag, tape::Tag long_tag) {
    const std::size_t length = strings().size() - text_start_;
    if (length < tape::kLongLength) {
      push(tape::make(tag, text_start_ << tape::kLengthBits | length));
    } else {
      count(2 * sizeof(std::uint64_t));
      words().push(tape::make(long_tag, text_start_));
      words().push(length);
    }
    text_start_ = strings().size();
  }

  std::string_view key_at(std::size_t position) {
    return tape::text(words().data() + position, strings().data());
  }

  static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // Inserts the first key at `position` unless an equal key is there; gives the equal key's
  // position, or none.
  std::optional<std::size_t> insert(Frame& f, std::size_t position) {
    const std::string_view key = key_at(position);
    const std::size_t mask = f.table.size() - 1;
    for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
      if (f.table[i] == 0) {
        f.table[i] = position + 1;
        ++f.distinct;
        return std::nullopt;
      }
      if (key_at(f.table[i] - 1) == key) return f.table[i] - 1;
    }
  }

  void rebuild_table(Frame& f, std::size_t slots) {
    count(slots * sizeof(std::uint64_t));
    std::vector<std::uint64_t> old = std::move(f.table);
    f.table.assign(slots, 0);
    f.distinct = 0;
    for (std::uint64_t entry : old) {
      if (entry != 0) (void)insert(f, entry - 1);
    }
  }

  // Records the key just read at `at`: a repeat of an earlier key, or a first key.
  void note_key(std::size_t at) {
    Frame& f = frames_[depth_ - 1];
    const std::uint64_t bookkeeping_before = bookkeeping_of(f);
    ++f.members;
    std::optional<std::size_t> first;
    if (f.table.empty()) {
      const std::string_view key = key_at(at);
      for (std::size_t k = f.header + 1; k < at && !first;) {
        if (key_at(k) == key) first = k;
        k += tape::width(words().data() + k);
        k += tape::width(words().data() + k);
      }
      if (f.members == kIndexFrom) {
        // From here on keys are looked up in the table; it takes every key read so far, a
        // repeat finding its first key there.
        count(4 * kIndexFrom * sizeof(std::uint64_t));
        f.table.assign(4 * kIndexFrom, 0);
        for (std::size_t k = f.header + 1; k <= at;) {
          (void)insert(f, k);
          k += tape::width(words().data() + k);
          if (k > at) break;
          k += tape::width(words().data() + k);
        }
      }
    } else {
      if (2 * (f.distinct + 1) > f.table.size()) rebuild_table(f, 2 * f.table.size());
      first = insert(f, at);
    }
    if (first) {
      if (f.repeats.size() == f.repeats.capacity()) {
        count(std::max<std::size_t>(1, 2 * f.repeats.capacity()) * sizeof(f.repeats[0]));
      }
      f.repeats.emplace_back(*first, at);
    }
    bookkeeping_ += bookkeeping_of(f) - bookkeeping_before;
  }

  // Rewrites the closing object's members: each key once, at its first position, with the value
  // of its last occurrence.
  void drop_repeats() {
    Frame& f = frames_[depth_ - 1];
    // The copy of the repeats, and the members kept, which may grow to twice the object's words.
    count(f.repeats.size() * sizeof(f.repeats[0]) +
          2 * (words().size() - f.header) * sizeof(std::uint64_t));
    // For each first position, its last occurrence: repeats sorted by first position, the last
    // one of each run wins (reading order is kept by the stable sort).
    std::vector<std::pair<std::size_t, std::size_t>> last = f.repeats;
    std::stable_sort(last.begin(), last.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::uint64_t> kept;
    std::uint64_t* base = words().data();
    std::size_t position = f.header + 1;
    std::size_t next_repeat = 0;  // f.repeats is in reading order, so in position order
    const std::size_t end = words().size();
    while (position < end) {
      const std::size_t key_width = tape::width(base + position);
      const std::size_t value_at = position + key_width;
      const std::size_t member_end = value_at + tape::width(base + value_at);
      if (next_repeat < f.repeats.size() && f.repeats[next_repeat].second == position) {
        ++next_repeat;  // a later occurrence: its value went to the first
      } else {
        kept.insert(kept.end(), base + position, base + value_at);
        auto run = std::upper_bound(last.begin(), last.end(), position,
                                    [](std::size_t p, const auto& r) { return p < r.first; });
        std::size_t source = value_at;
        if (run != last.begin() && std::prev(run)->first == position) {
          const std::size_t repeat = std::prev(run)->second;
          source = repeat + tape::width(base + repeat);
        }
        kept.insert(kept.end(), base + source, base + source + tape::width(base + source));
      }
      position = member_end;
    }
    words().truncate(f.header + 1);
    words().append(kept.data(), kept.size());
  }

  // First, so that it gives back its bytes only once the memory it counted is gone.
  MemoryTally tally_;
  bool keep_repeated_keys_;
  std::size_t most_bytes_;
  std::unique_ptr<Document::Blocks> blocks_;
  std::vector<Frame> frames_;  // frames_[0, depth_) are open; the rest keep their memory
  std::size_t depth_ = 0;
  std::size_t text_start_ = 0;
  std::string number_;
  std::uint64_t bookkeeping_ = 0;  // bytes the frames' key tables and repeats take
};

std::string message_of(const bj::error_code& ec) {
  if (ec == bj::error::syntax) return "syntax error";
  if (ec == bj::error::incomplete) return "unexpected end of input";
  if (ec == bj::error::exponent_overflow) return "number out of range";
  if (ec == bj::error::too_deep) return "nesting too deep";
  if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate ||
      ec == bj::error::expected_utf16_escape) {
    return "unpaired surrogate in a \\u escape";
  }
  if (ec == bj::error::expected_hex_digit) return "invalid \\u escape";
  return ec.message();
}

bj::parse_options boost_options(const ParseOptions& options) {
  bj::parse_options boost;
  // Boost admits max_depth levels; ours names the first level refused.
  boost.max_depth = options.max_depth > 0 ? options.max_depth - 1 : 0;
  return boost;
}

}  // namespace

struct DocumentReader::State {
  State(std::size_t most_bytes, const ParseOptions& options)
      : parser(boost_options(options), most_bytes, options) {}

  // Takes note of `text`, read whole.
  void advance(std::string_view text) {
    const auto newlines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (newlines > 0) {
      lines += newlines;
      line_start = offset + text.rfind('\n') + 1;
    }
    offset += text.size();
  }

  // The text fails at `at` of `piece`.
  bool fail_at(std::string_view piece, std::size_t at, std::string message) {
    advance(piece.substr(0, at));
    error = ParseError{std::move(message), 1 + lines, offset - line_start + 1};
    return false;
  }

  // After the value only blanks may come.
  bool blanks_only(std::string_view piece) {
    const auto other = std::find_if_not(piece.begin(), piece.end(), is_json_blank);
    if (other != piece.end()) {
      return fail_at(piece, static_cast<std::size_t>(other - piece.begin()), "trailing characters");
    }
    advance(piece);
    return true;
  }

  // Writes `piece` (`more` unless it is the end) to the parser; the failures its handler throws
  // become the text's error.
  bool write(std::string_view piece, bool more) {
    static constexpr char kEmpty[] = "";
    try {
      bj::error_code ec;
      const std::size_t consumed =
          parser.write_some(more, piece.empty() ? kEmpty : piece.data(), piece.size(), ec);
      if (ec) return fail_at(piece, consumed, message_of(ec));
      if (consumed == piece.size()) {
        advance(piece);
        return true;
      }
      // The value ended within the piece.
      ended = true;
      advance(piece.substr(0, consumed));
      return blanks_only(piece.substr(consumed));
    } catch (const OverBudget& over) {
      error = ParseError{.message = "the tree would pass its memory budget",
                         .out_of_memory = true,
                         .refused_bytes = over.refusal.wanted,
                         .refused_room = over.refusal.room};
    } catch (const std::bad_alloc&) {
      error = ParseError{.message = "not enough memory", .out_of_memory = true};
    } catch (const std::length_error&) {
      error = ParseError{.message = "not enough memory", .out_of_memory = true};
    }
    return false;
  }

  bj::basic_parser<TapeBuilder> parser;
  std::optional<ParseError> error;
  bool ended = false;          // the value is whole, and the parser done with the text
  std::size_t offset = 0;      // bytes read
  std::size_t lines = 0;       // line feeds among them
  std::size_t line_start = 0;  // where the line after the last of them starts
};

DocumentReader::DocumentReader(std::size_t most_bytes, ParseOptions options)
    : state_(std::make_unique<State>(most_bytes, options)) {}

DocumentReader::~DocumentReader() = default;

bool DocumentReader::read(std::string_view piece) {
  State& s = *state_;
  if (s.error) return false;
  if (piece.empty()) return true;
  return s.ended ? s.blanks_only(piece) : s.write(piece, true);
}

std::expected<Document, ParseError> DocumentReader::finish() {
  State& s = *state_;
  if (!s.error && !s.ended) (void)s.write({}, false);
  if (s.error) return std::unexpected(std::move(*s.error));
  return DocumentAccess::make(s.parser.handler().take());
}

std::expected<Document, ParseError> parse_document(std::string_view text, ParseOptions options) {
  DocumentReader reader(text.size(), options);
  (void)reader.read(text);
  return reader.finish();
}

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
  options.budget = nullptr;  // the Document is gone when this returns
  auto document = parse_document(text, options);
  if (!document) return std::unexpected(std::move(document.error()));
  return to_value(document->root());
}

TextPosition position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  TextPosition at;
  at.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t line_start = before.rfind('\n');
  at.column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
  return at;
}

std::string ParseError::to_string() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const Member& m : as_object()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

}  // namespace tessarovine::platform::json
