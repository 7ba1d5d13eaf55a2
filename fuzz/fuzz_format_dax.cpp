// Formats arbitrary bytes as DAX: never a crash or a hang, and every output the formatter gives
// (declines return the source) passes the safety check: the same tokens up to what the
// formatter may change, and every comment still a comment of its own.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tessarovine/formatters/dax/safety.hpp"
#include "tessarovine/formatters/format.hpp"

namespace fmtr = tessarovine::formatters;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const auto output = fmtr::format_code_dispatch(fmtr::FormatLanguage::Dax, source);
  if (!output) std::abort();
  const std::string_view text = output->text;
  if (output->declined && text != source) std::abort();
  const auto safe = fmtr::dax::check_format_safety(source, text);
  if (!safe) {
    std::fprintf(stderr, "unsafe output: %s\n", safe.error().to_string().c_str());
    std::abort();
  }
  if (text != source && !text.empty() && !text.ends_with("\r\n")) std::abort();
  return 0;
}
