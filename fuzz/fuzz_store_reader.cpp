// Feeds arbitrary bytes to the state file reader: it must answer with a state or an error, and a
// state it accepts must be written and read back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tessarovine/core/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarovine::core;
  const auto state = parse_state(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!state) {
    (void)state.error().to_string();
    return 0;
  }
  const auto again = parse_state(serialize_state(*state));
  if (!again || *again != *state) std::abort();
  return 0;
}
