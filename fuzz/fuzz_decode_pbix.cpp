// decode_pbix over arbitrary bytes: it must return a request or an error, never crash, hang or
// read outside the buffer. A request must also serialise.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "tessarovine/pbix/decoder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::as_bytes(std::span(data, size));
  auto request = tessarovine::pbix::decode_pbix("fuzz.pbix", bytes);
  if (request) {
    std::string json;
    tessarovine::pbix::append_json(json, *request);
  } else {
    (void)request.error().to_string();
  }
  return 0;
}
