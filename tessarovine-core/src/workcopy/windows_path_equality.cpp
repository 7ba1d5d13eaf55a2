/*
 * Tells whether two Windows-form paths are the same by parsing each into a normalised prefix, a
 * root flag and components, then comparing all three. The prefix comes in six forms: verbatim UNC,
 * verbatim drive, other verbatim, UNC, drive, or none. Components are views of the input text.
 */
#include "workcopy/windows_path_equality.hpp"

#include <fmt/format.h>

#include <string>

#include "tessarovine/platform/ascii.hpp"
#include "workcopy/path_split.hpp"

namespace tessarovine::core {
namespace {

bool is_drive(std::string_view text) {
  // A letter followed by a colon: "C:" and "c:foo" count, "1:" does not.
  return text.size() >= 2 && text[1] == ':' && platform::is_ascii_letter(text[0]);
}

// A drive letter compares without regard to case: the prefix holds it as a capital.
std::string drive_prefix(char letter) { return {platform::to_ascii_upper(letter), ':'}; }

ParsedPath parse_windows(std::string_view text) {
  constexpr std::string_view kBoth = "/\\";
  ParsedPath parsed;
  if (text.starts_with("\\\\?\\")) {
    // Verbatim: the text is taken as written, split at backslashes only.
    std::string_view rest = text.substr(4);
    if (rest.starts_with("UNC\\")) {
      rest.remove_prefix(4);
      const std::string_view server = take_name(rest, "\\");
      const std::string_view share = take_name(rest, "\\");
      // Server and share are joined back with single backslashes, so a trailing separator after
      // the share makes no difference. A share always counts as rooted.
      parsed.prefix = fmt::format("\\\\?\\UNC\\{}\\{}", server, share);
      parsed.has_root = true;
    } else if (is_drive(rest)) {
      parsed.prefix = "\\\\?\\" + drive_prefix(rest[0]);
      rest.remove_prefix(2);
      // "\\?\C:x" has no root; "\\?\C:\x" does.
      parsed.has_root = !rest.empty() && rest.front() == '\\';
    } else {
      // Any other verbatim form takes its first name as the prefix and counts as rooted.
      parsed.prefix = fmt::format("\\\\?\\{}", take_name(rest, "\\"));
      parsed.has_root = true;
    }
    // With Keep, a "." in verbatim text compares as a component of its own.
    split_components(parsed.components, rest, "\\", Dots::Keep);
    return parsed;
  }
  std::string_view rest = text;
  // Two leading separators of either kind start a UNC path: "//srv/share" and "\\srv\share" give
  // the same prefix.
  if (rest.size() >= 2 && is_separator(rest[0], kBoth) && is_separator(rest[1], kBoth)) {
    rest.remove_prefix(2);
    const std::string_view server = take_name(rest, kBoth);
    const std::string_view share = take_name(rest, kBoth);
    parsed.prefix = fmt::format("\\\\{}\\{}", server, share);
    parsed.has_root = true;
  } else if (is_drive(rest)) {
    parsed.prefix = drive_prefix(rest[0]);
    rest.remove_prefix(2);
    // "C:a" has no root and so differs from "C:\a".
    parsed.has_root = !rest.empty() && is_separator(rest.front(), kBoth);
  } else {
    parsed.has_root = !rest.empty() && is_separator(rest.front(), kBoth);
  }
  // dots_of keeps a leading "." only with neither prefix nor root, so ".\a" and "a" differ while
  // "C:\.\a" equals "C:\a".
  split_components(parsed.components, rest, kBoth, dots_of(parsed));
  return parsed;
}

}  // namespace

bool windows_paths_equal(std::string_view a, std::string_view b) {
  return parse_windows(a) == parse_windows(b);
}

}  // namespace tessarovine::core
