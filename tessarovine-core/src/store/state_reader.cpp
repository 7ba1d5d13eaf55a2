// Reading a state file: the JSON is parsed whole (every member kept, repeats included), then
// walked record by record. The walk keeps the index of the token it stands on, so that an error
// names the place of the token it rejects.

#include <fmt/format.h>

#include <array>
#include <functional>
#include <limits>
#include <span>

#include "tessarovine/core/store.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::core {
namespace {

namespace json = platform::json;

// What a rejection carries: its message and the index of the token it is about, which parse_state
// later turns into a line and column.
struct Failure {
  std::string message;
  std::size_t token;  // index of the token the failure is about
};

template <typename T>
using Read = std::expected<T, Failure>;

// Walks a parsed root in the order the parser numbered its tokens, with one cursor for the whole
// walk. Every read advances the cursor by exactly the tokens of the value it consumed. A reader is
// used once, starting at cursor 0 on the root.
class StateReader {
 public:
  Read<AppState> read(const json::Value& root) {
    AppState state;
    // Each field's reader writes straight into state through its by-reference capture. In the
    // object form the fields are met in document order, not in this order.
    const Field fields[] = {
        {"version", false,
         [&](const json::Value& v) { return assign(state.version, read_u32(v)); }},
        {"usage", false,
         [&](const json::Value& v) {
           return assign(state.usage, read_map<UsageCounter>(v, [&](const json::Value& counter) {
                           return read_counter(counter);
                         }));
         }},
        {"ads", false, [&](const json::Value& v) { return assign(state.ads, read_ads(v)); }},
    };
    if (auto done = read_record(root, "struct AppState", fields); !done) {
      return std::unexpected(std::move(done.error()));
    }
    return state;
  }

 private:
  // optional marks a field that an object may leave out; read consumes the value and moves the
  // cursor past it.
  struct Field {
    std::string_view key;
    bool optional;
    std::function<Read<void>(const json::Value&)> read;
  };

  // Moves a successful value into its field, or passes the failure on and leaves the field as it
  // was.
  template <typename T>
  static Read<void> assign(T& target, Read<T> value) {
    if (!value) return std::unexpected(std::move(value.error()));
    target = std::move(*value);
    return {};
  }

  // The failures of a scalar: the cursor stays on its token.
  Failure invalid_type(const json::Value& found, std::string_view expected) const {
    return {fmt::format("invalid type: {}, expected {}", json::describe(found), expected), cursor_};
  }
  Failure invalid_value(const json::Value& found, std::string_view expected) const {
    return {fmt::format("invalid value: {}, expected {}", json::describe(found), expected),
            cursor_};
  }

  // Reads one scalar with `convert`, which gives none for a value of the right type but out of
  // range; stepping past its token on success.
  template <typename T, typename Convert>
  Read<T> read_scalar(const json::Value& v, std::string_view expected, bool is_right_type,
                      Convert convert) {
    // A string where a number belongs fails as an invalid type here, and convert is never called;
    // convert runs only for a value of the right kind.
    if (!is_right_type) return std::unexpected(invalid_type(v, expected));
    const std::optional<T> value = convert();
    if (!value) return std::unexpected(invalid_value(v, expected));
    ++cursor_;
    return *value;
  }

  // A negative integer counts as the right type but fails the conversion. So -1 and 4294967296 are
  // invalid values, while 4294967295 is read.
  Read<std::uint32_t> read_u32(const json::Value& v) {
    return read_scalar<std::uint32_t>(
        v, "u32", v.is_uint64() || v.is_int64(), [&]() -> std::optional<std::uint32_t> {
          if (!v.is_uint64() || v.as_uint64() > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
          }
          return static_cast<std::uint32_t>(v.as_uint64());
        });
  }

  Read<std::uint64_t> read_u64(const json::Value& v) {
    return read_scalar<std::uint64_t>(v, "u64", v.is_uint64() || v.is_int64(),
                                      [&]() -> std::optional<std::uint64_t> {
                                        // Only non-negative integers pass, so a negative run count
                                        // is an invalid value, not an invalid type.
                                        if (!v.is_uint64()) return std::nullopt;
                                        return v.as_uint64();
                                      });
  }

  Read<std::int64_t> read_i64(const json::Value& v) {
    return read_scalar<std::int64_t>(
        v, "i64", v.is_uint64() || v.is_int64(), [&]() -> std::optional<std::int64_t> {
          // Past this test the value must be a uint64. So 9223372036854775808 is an invalid value,
          // and 9223372036854775807 is read.
          if (v.is_int64()) return v.as_int64();
          if (v.as_uint64() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
          }
          return static_cast<std::int64_t>(v.as_uint64());
        });
  }

  Read<std::string> read_string(const json::Value& v) {
    return read_scalar<std::string>(v, "a string", v.is_string(),
                                    [&]() -> std::optional<std::string> { return v.as_string(); });
  }

  // A map: every member an entry, a repeated key keeping the later value.
  template <typename T, typename ReadValue>
  Read<std::map<std::string, T>> read_map(const json::Value& v, ReadValue read_value) {
    // The map's opening token, each key and the closing token each take one cursor step.
    // read_value steps through the tokens of each value in between.
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    ++cursor_;
    std::map<std::string, T> map;
    for (const json::Member& member : v.as_object()) {
      ++cursor_;
      Read<T> value = read_value(member.second);
      if (!value) return std::unexpected(std::move(value.error()));
      // The parser keeps repeated members, so a later key replaces the earlier one: {"a":1,"a":2}
      // gives a=2.
      map.insert_or_assign(member.first, std::move(*value));
    }
    ++cursor_;
    return map;
  }

  Read<UsageCounter> read_counter(const json::Value& v) {
    UsageCounter counter;
    const Field fields[] = {
        {"runs", false, [&](const json::Value& f) { return assign(counter.runs, read_u64(f)); }},
        {"last_run_epoch", true,
         [&](const json::Value& f) -> Read<void> {
           // Null is accepted only here. It counts as one token and leaves the epoch empty.
           if (f.is_null()) {
             ++cursor_;
             counter.last_run_epoch.reset();
             return {};
           }
           Read<std::int64_t> epoch = read_i64(f);
           if (!epoch) return std::unexpected(std::move(epoch.error()));
           counter.last_run_epoch = *epoch;
           return {};
         }},
    };
    if (auto done = read_record(v, "struct UsageCounter", fields); !done) {
      return std::unexpected(std::move(done.error()));
    }
    return counter;
  }

  Read<AdState> read_ads(const json::Value& v) {
    AdState ads;
    const auto read_epoch = [&](const json::Value& e) { return read_i64(e); };
    const Field fields[] = {
        {"last_shown_epoch", false,
         [&](const json::Value& f) {
           return assign(ads.last_shown_epoch, read_map<std::int64_t>(f, read_epoch));
         }},
        {"dismissed_epoch", false,
         [&](const json::Value& f) {
           return assign(ads.dismissed_epoch, read_map<std::int64_t>(f, read_epoch));
         }},
        {"shown_in_session", false,
         [&](const json::Value& f) {
           return assign(ads.shown_in_session, read_map<std::string>(f, [&](const json::Value& s) {
                           return read_string(s);
                         }));
         }},
    };
    if (auto done = read_record(v, "struct AdState", fields); !done) {
      return std::unexpected(std::move(done.error()));
    }
    return ads;
  }

  // A record, as an object of its fields or as an array of its field values in order. The
  // number of fields is part of the type, so that the flags of the fields seen are sized by it.
  template <std::size_t N>
  Read<void> read_record(const json::Value& v, std::string_view name, const Field (&fields)[N]) {
    // Any other kind of value fails with the record's name as the expected type, for example
    // "expected struct AppState".
    if (v.is_object()) return read_record_object(v.as_object(), std::span<const Field, N>(fields));
    if (v.is_array()) return read_record_array(v.as_array(), name, fields);
    return std::unexpected(invalid_type(v, name));
  }

  template <std::size_t N>
  Read<void> read_record_object(const json::Object& members, std::span<const Field, N> fields) {
    ++cursor_;
    // One flag per field, all false at first. A repeated key is caught while the loop runs, and
    // missing fields are found after it.
    std::array<bool, N> seen{};
    for (const json::Member& member : members) {
      // The key's index is kept so that a duplicate is reported at the repeated key, not at its
      // value.
      const std::size_t key_token = cursor_++;
      std::size_t i = 0;
      while (i < fields.size() && fields[i].key != member.first) ++i;
      // For an unknown member, its value's whole token count is skipped, nested records included,
      // so the cursor stays in step with the parser.
      if (i == fields.size()) {
        cursor_ += json::token_count(member.second);
        continue;
      }
      if (seen[i])
        return std::unexpected(
            Failure{fmt::format("duplicate field `{}`", member.first), key_token});
      seen[i] = true;
      if (auto done = fields[i].read(member.second); !done) return done;
    }
    // The cursor now stands on the closing brace, where a missing field is reported. For
    // {"version":1} the tokens are { at 0, the key at 1, 1 at 2 and } at 3, so the missing usage
    // is reported at 3.
    const std::size_t close_token = cursor_++;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!seen[i] && !fields[i].optional) {
        return std::unexpected(
            Failure{fmt::format("missing field `{}`", fields[i].key), close_token});
      }
    }
    return {};
  }

  Read<void> read_record_array(const json::Array& elements, std::string_view name,
                               std::span<const Field> fields) {
    ++cursor_;
    // Reported at the cursor. With too few elements that is the closing bracket; with too many it
    // is the first extra element. [1] read as a UsageCounter fails at ], token 2, with "invalid
    // length 1, expected struct UsageCounter with 2 elements".
    const auto wrong_length = [&] {
      return Failure{fmt::format("invalid length {}, expected {} with {} elements", elements.size(),
                                 name, fields.size()),
                     cursor_};
    };
    // Each element is read by the field at its position, so an array follows the declaration
    // order, and an optional field must still be present here.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= elements.size()) return std::unexpected(wrong_length());
      if (auto done = fields[i].read(elements[i]); !done) return done;
    }
    if (elements.size() > fields.size()) return std::unexpected(wrong_length());
    ++cursor_;
    return {};
  }

  std::size_t cursor_ = 0;  // index of the token of the value being read
};

}  // namespace

std::expected<AppState, StoreError> parse_state(std::string_view content) {
  // The byte-order mark is dropped before parsing, so token positions count from the byte after
  // it.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  // Repeated keys are kept so that the reader can reject a field given twice and let a map's later
  // key win.
  const auto root = json::parse(content, {.keep_repeated_keys = true});
  // A syntax error keeps the parser's own text.
  if (!root) return std::unexpected(StoreError{StoreError::Json{root.error().to_string()}});
  auto state = StateReader().read(*root);
  if (!state) {
    std::string message = std::move(state.error().message);
    // The position given is that of the failed token's last byte. When no byte range is found for
    // the index, the message goes out without a position.
    if (const auto span = json::token_span(content, state.error().token)) {
      const json::TextPosition at = json::position_of(content, span->end - 1);
      message += fmt::format(" at line {} column {}", at.line, at.column);
    }
    return std::unexpected(StoreError{StoreError::Json{std::move(message)}});
  }
  return std::move(*state);
}

}  // namespace tessarovine::core
