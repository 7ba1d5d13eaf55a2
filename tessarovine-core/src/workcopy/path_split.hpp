#pragma once
// Taking path text apart at its separators, shared by the path rules of this platform
// (placement.cpp) and those of Windows (windows_path_equality.cpp).

#include <string>
#include <string_view>
#include <vector>

namespace tessarovine::core {

// A path taken apart for equality: its prefix (normalised), whether a root separator follows it,
// and its components.
struct ParsedPath {
  std::string prefix;
  bool has_root = false;
  std::vector<std::string_view> components;
  friend bool operator==(const ParsedPath&, const ParsedPath&) = default;
};

// What happens to "." pieces: dropped, kept only as the first piece, or kept.
enum class Dots { Drop, KeepLeading, Keep };

[[nodiscard]] bool is_separator(char c, std::string_view separators);

// Splits `rest` at `separators` into `out`, dropping empty pieces and "." as `dots` says.
void split_components(std::vector<std::string_view>& out, std::string_view rest,
                      std::string_view separators, Dots dots);

// A leading "." survives only in a path with neither prefix nor root.
[[nodiscard]] Dots dots_of(const ParsedPath& parsed);

// Takes one name off the front of `rest`, up to the next separator, and the separator with it.
[[nodiscard]] std::string_view take_name(std::string_view& rest, std::string_view separators);

}  // namespace tessarovine::core
