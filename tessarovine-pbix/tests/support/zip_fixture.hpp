#pragma once
// Test fixtures: ZIP archives written by Python's zipfile at test time.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarovine::pbix::testing {

// Runs each Python body in tests/support/zip_writer.py (see there for `z` and the helpers), all in
// one Python process, and returns the bytes of the archives they wrote, in order. Fails the test
// when Python fails.
[[nodiscard]] std::vector<std::string> make_zips(const std::vector<std::string>& python_bodies);
[[nodiscard]] std::string make_zip(std::string_view python_body);

[[nodiscard]] inline std::span<const std::byte> as_bytes(std::string_view s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

}  // namespace tessarovine::pbix::testing
