// What a value is, in the words of the readers' "invalid type" errors.

#include <fmt/format.h>

#include "tessarovine/platform/json.hpp"

namespace tessarovine::platform::json {
namespace {

// Quoted, with quote, backslash and controls escaped the way a Rust Debug form writes them.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe(const Value& value) {
  if (value.is_null()) return "null";
  if (value.is_bool()) return fmt::format("boolean `{}`", value.as_bool());
  if (value.is_int64()) return fmt::format("integer `{}`", value.as_int64());
  if (value.is_uint64()) return fmt::format("integer `{}`", value.as_uint64());
  if (value.is_double()) return fmt::format("floating point `{}`", to_compact(value));
  if (value.is_string()) return "string " + debug_quoted(value.as_string());
  if (value.is_array()) return "sequence";
  return "map";
}

}  // namespace tessarovine::platform::json
