#pragma once
// Small files made to make a decoder take far more memory or time than their size: dense values,
// inflate bombs, a huge string, entries sharing their bytes, deep nesting, and a real template's
// shape grown to hundreds of megabytes of text. The decoder's tests check each one's outcome; a
// benchmark measures each one's peak memory in a process of its own.

#include <cstdint>
#include <string>
#include <vector>

namespace tessarovine::pbix::testing {

struct HostileFile {
  std::string name;  // a file name: lower-case words joined by hyphens
  std::string what;
  std::string zip;
  // The outcome that keeps it within its budget: empty when the decode succeeds, else a piece of
  // the clean error's display text.
  std::string error;
  // For a decode that succeeds: the bytes of layout text it parses.
  std::uint64_t layout_text_bytes = 0;
};

[[nodiscard]] std::vector<HostileFile> hostile_files();

}  // namespace tessarovine::pbix::testing
