// The JSON reader: Boost.JSON's event parser feeding our ordered Value.

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <optional>
#include <unordered_set>

#include "tessarovine/platform/json.hpp"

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

// A key index over the members of one object, storing positions into the member list so that no
// key is copied.
struct KeyHash {
  const Object* members;
  std::size_t operator()(std::size_t i) const {
    return std::hash<std::string_view>{}((*members)[i].first);
  }
};
struct KeyEqual {
  const Object* members;
  bool operator()(std::size_t a, std::size_t b) const {
    return (*members)[a].first == (*members)[b].first;
  }
};
using KeyIndex = std::unordered_set<std::size_t, KeyHash, KeyEqual>;

// Small objects are searched linearly; from this size on a key index is kept.
constexpr std::size_t kIndexFrom = 16;

struct Frame {
  explicit Frame(bool object) : is_object(object) {}
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  bool is_object;
  Array array;
  Object object;
  std::string key;                // the key of the member whose value is being read
  std::optional<KeyIndex> index;  // refers to `object`, so a Frame never moves
};

class Builder {
 public:
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();

  explicit Builder(bool keep_repeated_keys) : keep_repeated_keys_(keep_repeated_keys) {}

  Value take_root() { return std::move(root_); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_array_begin(bj::error_code&) {
    stack_.emplace_back(false);
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    close_container();
    return true;
  }
  bool on_object_begin(bj::error_code&) {
    stack_.emplace_back(true);
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    close_container();
    return true;
  }

  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    emit(Value(take_text()));
    return true;
  }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
    text_.append(s.data(), s.size());
    stack_.back().key = take_text();
    return true;
  }

  bool on_number_part(bj::string_view s, bj::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  // -0 is an integer literal like any other: the integer 0.
  bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
    number_.clear();
    if (i < 0) {
      emit(Value(i));
    } else {
      emit(Value(static_cast<std::uint64_t>(i)));
    }
    return true;
  }
  bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
    number_.clear();
    emit(Value(u));
    return true;
  }
  // Boost's own conversion is not correctly rounded: read the number again from its text.
  bool on_double(double, bj::string_view s, bj::error_code& ec) {
    number_.append(s.data(), s.size());
    double d = 0;
    if (std::from_chars(number_.data(), number_.data() + number_.size(), d).ec ==
        std::errc::result_out_of_range) {
      if (is_too_large(number_)) {
        ec = bj::error::exponent_overflow;
        return false;
      }
      d = number_.starts_with('-') ? -0.0 : 0.0;
    }
    number_.clear();
    emit(Value(d));
    return true;
  }

  bool on_bool(bool b, bj::error_code&) {
    emit(Value(b));
    return true;
  }
  bool on_null(bj::error_code&) {
    emit(Value(nullptr));
    return true;
  }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  std::string take_text() {
    std::string out = std::move(text_);
    text_.clear();
    return out;
  }

  void close_container() {
    Frame& top = stack_.back();
    Value done = top.is_object ? Value(std::move(top.object)) : Value(std::move(top.array));
    stack_.pop_back();
    emit(std::move(done));
  }

  void emit(Value value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    if (!top.is_object) {
      top.array.push_back(std::move(value));
    } else {
      add_member(top, std::move(value));
    }
  }

  void add_member(Frame& frame, Value value) {
    Object& members = frame.object;
    if (keep_repeated_keys_) {
      members.emplace_back(std::move(frame.key), std::move(value));
      return;
    }
    if (!frame.index) {
      for (Member& m : members) {
        if (m.first == frame.key) {
          m.second = std::move(value);
          return;
        }
      }
      members.emplace_back(std::move(frame.key), std::move(value));
      if (members.size() == kIndexFrom) {
        frame.index.emplace(2 * kIndexFrom, KeyHash{&members}, KeyEqual{&members});
        for (std::size_t i = 0; i < members.size(); ++i) frame.index->insert(i);
      }
      return;
    }
    members.emplace_back(std::move(frame.key), std::move(value));
    const auto [at, inserted] = frame.index->insert(members.size() - 1);
    if (!inserted) {
      members[*at].second = std::move(members.back().second);
      members.pop_back();
    }
  }

  bool keep_repeated_keys_;
  std::deque<Frame> stack_;
  Value root_;
  std::string text_;
  std::string number_;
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

ParseError error_at(std::string_view text, std::size_t offset, std::string message) {
  const TextPosition at = position_of(text, offset);
  return ParseError{std::move(message), at.line, at.column};
}

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, ParseOptions options) {
  bj::parse_options boost_options;
  // Boost admits max_depth levels; ours names the first level refused.
  boost_options.max_depth = options.max_depth > 0 ? options.max_depth - 1 : 0;
  bj::basic_parser<Builder> parser(boost_options, options.keep_repeated_keys);
  static constexpr char kEmpty[] = "";
  const char* data = text.empty() ? kEmpty : text.data();
  bj::error_code ec;
  const std::size_t consumed = parser.write_some(false, data, text.size(), ec);
  if (ec) return std::unexpected(error_at(text, consumed, message_of(ec)));
  for (std::size_t i = consumed; i < text.size(); ++i) {
    if (!is_json_blank(text[i])) return std::unexpected(error_at(text, i, "trailing characters"));
  }
  return parser.handler().take_root();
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
