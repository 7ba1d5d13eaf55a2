// The JSON writer: compact and pretty forms whose bytes are fixed exactly.

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <string_view>

#include "json/tape.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::platform::json {
namespace {

// The escape of each byte that needs one; empty for bytes written as they are.
constexpr std::array<std::string_view, 256> make_escapes() {
  // Every entry starts as an empty view, and only the 32 control bytes, the quote and the
  // backslash get one. Every byte from 0x80 up, including UTF-8 sequences, is therefore copied
  // unchanged.
  std::array<std::string_view, 256> escapes{};
  constexpr std::string_view kControl[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  for (std::size_t i = 0; i < 32; ++i) escapes[i] = kControl[i];
  escapes['"'] = "\\\"";
  escapes['\\'] = "\\\\";
  return escapes;
}
// Built at compile time, so append_string only does one table lookup per byte.
constexpr std::array<std::string_view, 256> kEscapes = make_escapes();

// Two spaces per nesting level.
void append_indent(std::string& out, std::size_t level) { out.append(2 * level, ' '); }

// Pretty is chosen at compile time, so both forms share one walk, and `level` is the depth used
// for indentation. For example, the pretty form of [1,[]] is "[\n  1,\n  []\n]".
template <bool Pretty>
void append_value(std::string& out, const Value& value, std::size_t level) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          append_bool(out, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          append_int(out, v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          append_uint(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          append_double(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_string(out, v);
        } else {
          // Only Object and the array type reach this branch. kObject picks the brackets and
          // whether each element is a key with a value.
          constexpr bool kObject = std::is_same_v<T, Object>;
          out += kObject ? '{' : '[';
          bool first = true;
          for (const auto& element : v) {
            if (!first) out += ',';
            first = false;
            if constexpr (Pretty) {
              out += '\n';
              append_indent(out, level + 1);
            }
            if constexpr (kObject) {
              append_string(out, element.first);
              // The only difference in member form is the space after the colon in the pretty
              // form.
              out += Pretty ? ": " : ":";
              append_value<Pretty>(out, element.second, level + 1);
            } else {
              append_value<Pretty>(out, element, level + 1);
            }
          }
          if constexpr (Pretty) {
            // The closing bracket goes on its own line only after at least one element, so an
            // empty container stays "[]" or "{}" in both forms.
            if (!v.empty()) {
              out += '\n';
              append_indent(out, level);
            }
          }
          out += kObject ? '}' : ']';
        }
      },
      value.storage());
}

// Writes the value at `w` and gives the word after it.
const std::uint64_t* append_words(std::string& out, const std::uint64_t* w, const char* strings) {
  using namespace tape;
  // Each case returns the word after the value it wrote. The array and object loop below relies on
  // that to walk from one item to the next.
  switch (tag_of(*w)) {
    case kNull:
      out += "null";
      return w + 1;
    case kFalse:
      out += "false";
      return w + 1;
    case kTrue:
      out += "true";
      return w + 1;
    // A negative small integer goes through the signed writer and any other through the unsigned
    // one. The digits are the same either way.
    case kSmallInt: {
      const std::int64_t i = small_int(*w);
      if (i < 0) {
        append_int(out, i);
      } else {
        append_uint(out, static_cast<std::uint64_t>(i));
      }
      return w + 1;
    }
    case kNegative64:
      append_int(out, static_cast<std::int64_t>(w[1]));
      return w + 2;
    case kUnsigned64:
      append_uint(out, w[1]);
      return w + 2;
    case kDouble:
      // The second word holds the double's bits, and bit_cast recovers them.
      append_double(out, std::bit_cast<double>(w[1]));
      return w + 2;
    case kString:
    case kLongString:
    case kKey:
    case kLongKey:
      // width steps past the extra length word of the long forms.
      append_string(out, text(w, strings));
      return w + width(w);
    case kArray:
    case kObject: {
      const bool object = tag_of(*w) == kObject;
      // `end` is one past the contents, so an empty container has end == w + 1 and writes just the
      // brackets.
      const std::uint64_t* end = w + width(w);
      out += object ? '{' : '[';
      for (const std::uint64_t* item = w + 1; item < end;) {
        if (item != w + 1) out += ',';
        // An object's items come in pairs. The key is written and skipped here, and the recursive
        // call below then writes the value that follows it.
        if (object) {
          append_string(out, text(item, strings));
          out += ':';
          item += width(item);
        }
        item = append_words(out, item, strings);
      }
      out += object ? '}' : ']';
      return end;
    }
  }
  // Reached only for a tag that matches no case; it steps one word.
  return w + 1;
}

}  // namespace

void append_compact(std::string& out, Node node) {
  (void)append_words(out, NodeAccess::word(node), NodeAccess::strings(node));
}

std::string to_compact(Node node) {
  std::string out;
  append_compact(out, node);
  return out;
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  // Plain bytes are copied in whole runs between escapes. For example, a"b appends "a", then \",
  // then "b" after the loop, giving "a\"b".
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view escape = kEscapes[static_cast<unsigned char>(text[i])];
    if (escape.empty()) continue;
    out.append(text.substr(run, i - run));
    out.append(escape);
    run = i + 1;
  }
  out.append(text.substr(run));
  out += '"';
}

void append_int(std::string& out, std::int64_t value) {
  // 24 bytes hold the longest int64 text, 20 characters including the sign.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void append_uint(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void append_double(std::string& out, double value) {
  // Any NaN or infinity is written as null.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const std::string_view text(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  const std::size_t e = text.find('e');
  if (e == std::string_view::npos) {
    out.append(text);
    // to_chars writes 2.0 as "2", so ".0" is added to keep the number looking like a double:
    // "2.0".
    if (text.find('.') == std::string_view::npos) out += ".0";
    return;
  }
  // to_chars writes the exponent with a sign and at least two digits ("1e+300", "1e-07").
  out.append(text.substr(0, e + 1));
  // The plus sign is dropped and a minus kept, then leading zeros are stripped down to one digit.
  // "1e+300" becomes "1e300" and "1e-07" becomes "1e-7".
  std::string_view exponent = text.substr(e + 1);
  if (exponent.starts_with('-')) out += '-';
  exponent.remove_prefix(1);
  while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
  out.append(exponent);
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void append_compact(std::string& out, const Value& value) { append_value<false>(out, value, 0); }

void append_pretty(std::string& out, const Value& value) { append_value<true>(out, value, 0); }

std::string to_compact(const Value& value) {
  std::string out;
  append_compact(out, value);
  return out;
}

std::string to_pretty(const Value& value) {
  std::string out;
  append_pretty(out, value);
  return out;
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  // An absent string is written as null.
  if (text) {
    append_string(out, *text);
  } else {
    out += "null";
  }
}

std::string& ObjectWriter::key(std::string_view name) {
  // A comma goes before every key but the first. The returned buffer ends at the colon, so the
  // caller must append exactly one value before asking for the next key.
  if (!first_) out_ += ',';
  first_ = false;
  append_string(out_, name);
  out_ += ':';
  return out_;
}

}  // namespace tessarovine::platform::json
