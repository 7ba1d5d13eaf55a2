#pragma once
// The one error type of the shell: a failure to build the window, a reply or payload that is
// not JSON, an asset that cannot be decompressed.

#include <string>

namespace tessarovine::shell {

struct ShellError {
  std::string message;
  [[nodiscard]] const std::string& to_string() const { return message; }
  friend bool operator==(const ShellError&, const ShellError&) = default;
};

}  // namespace tessarovine::shell
