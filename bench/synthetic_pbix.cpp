// synthetic-pbix: writes a synthetic Power BI file for the benchmarks, shaped like a large real
// report: a UTF-16 report layout and model schema (deflated) beside a data model of random bytes
// (stored, so a reader that inflates or decodes it pays for that), and the small parts around
// them. The same arguments give the same file.
//
//   synthetic-pbix OUT [LAYOUT_MB [SCHEMA_MB [DATA_MODEL_MB]]]   (defaults 20 40 200; 1 MB is
//                                                                 10^6 bytes)
//
// The two JSON parts are sized by their UTF-16 bytes. It prints each entry and the file's size.

#include <fmt/format.h>
#include <unicode/ustring.h>

#include <charconv>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synthetic_json.hpp"
#include "synthetic_random.hpp"
#include "zip_writer.hpp"

namespace {

using tessarovine::bench::SyntheticRandom;
using tessarovine::bench::ZipWriter;

// Valid UTF-8 as UTF-16 little-endian bytes, optionally after the byte-order mark FF FE.
std::expected<std::vector<std::byte>, std::string> utf16le(std::string_view text, bool mark) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
    return std::unexpected(fmt::format("cannot convert to UTF-16: {}", u_errorName(status)));
  }
  std::u16string converted(static_cast<std::size_t>(units), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8(converted.data(), units, nullptr, text.data(), static_cast<int32_t>(text.size()),
                &status);
  if (U_FAILURE(status)) {
    return std::unexpected(fmt::format("cannot convert to UTF-16: {}", u_errorName(status)));
  }
  std::vector<std::byte> out;
  out.reserve(2 * converted.size() + 2);
  if (mark) out.insert(out.end(), {std::byte{0xFF}, std::byte{0xFE}});
  for (const char16_t unit : converted) {
    out.push_back(static_cast<std::byte>(unit & 0xFF));
    out.push_back(static_cast<std::byte>(unit >> 8));
  }
  return out;
}

std::vector<std::byte> utf8(std::string_view text) {
  const auto* begin = reinterpret_cast<const std::byte*>(text.data());
  return {begin, begin + text.size()};
}

std::vector<std::byte> random_bytes(std::size_t size, std::uint64_t seed) {
  std::vector<std::byte> out(size);
  SyntheticRandom(seed).fill(out);
  return out;
}

std::optional<double> megabytes(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value >= 0)) {
    return std::nullopt;
  }
  return value;
}

using Result = std::expected<void, std::string>;

// A text part in UTF-16 little-endian, optionally after the byte-order mark, deflated.
Result add_utf16(ZipWriter& zip, std::string_view name, std::string_view text, bool mark) {
  const auto bytes = utf16le(text, mark);
  if (!bytes) return std::unexpected(bytes.error());
  return zip.add_deflated(name, *bytes);
}

Result write_file(const std::string& out, double layout_mb, double schema_mb, double model_mb) {
  // Sizes count UTF-16 bytes, two per character: the texts keep almost entirely to the BMP.
  const std::string layout =
      tessarovine::bench::synthetic_layout(static_cast<std::size_t>(layout_mb * 1e6 / 2), 11);
  const std::string schema =
      tessarovine::bench::synthetic_schema(static_cast<std::size_t>(schema_mb * 1e6 / 2), 12);
  const auto model_size = static_cast<std::uint64_t>(model_mb * 1e6);
  const auto model_bytes = [](std::uint64_t offset, std::span<std::byte> chunk) {
    SyntheticRandom(13 ^ (offset * 0x9E3779B97F4A7C15ull)).fill(chunk);
  };
  constexpr std::string_view content_types =
      R"(<?xml version="1.0" encoding="utf-8"?><Types xmlns="http://schemas.openxmlformats.org/)"
      R"(package/2006/content-types"><Default Extension="json" ContentType="" /></Types>)";

  auto zip = ZipWriter::create(out);
  if (!zip) return std::unexpected(zip.error());
  // The parts in the order Power BI Desktop writes them. The layout has a byte-order mark, the
  // other UTF-16 parts have none.
  const std::function<Result()> parts[] = {
      [&] {
        const auto version = utf16le("1.28", false);
        if (!version) return Result(std::unexpected(version.error()));
        return zip->add_stored("Version", *version);
      },
      [&] { return zip->add_deflated("[Content_Types].xml", utf8(content_types)); },
      [&] { return zip->add_stored("DataModel", model_size, model_bytes); },
      [&] {
        return add_utf16(*zip, "DiagramLayout", R"({"version":"1.1.0","diagrams":[]})", false);
      },
      [&] { return add_utf16(*zip, "Report/Layout", layout, true); },
      [&] { return add_utf16(*zip, "Settings", R"({"Version":4})", false); },
      [&] { return add_utf16(*zip, "Metadata", R"({"Version":5,"CreatedFrom":"Cloud"})", false); },
      [&] { return add_utf16(*zip, "DataModelSchema", schema, false); },
      [&] { return zip->add_stored("SecurityBindings", random_bytes(512, 14)); },
  };
  for (const auto& part : parts) {
    if (auto added = part(); !added) return added;
  }
  if (auto finished = zip->finish(); !finished) return finished;
  for (const auto& entry : zip->entries()) {
    fmt::print("{:<22} {:>11} -> {:>11} {}\n", entry.name, entry.size, entry.stored_size,
               entry.deflated ? "deflated" : "stored");
  }
  fmt::print("{} {} bytes\n", out, zip->size());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const double defaults[] = {20, 40, 200};
  double sizes[3] = {defaults[0], defaults[1], defaults[2]};
  bool usable = !args.empty() && args.size() <= 4;
  for (std::size_t i = 1; usable && i < args.size(); ++i) {
    const auto value = megabytes(args[i]);
    usable = value.has_value();
    if (usable) sizes[i - 1] = *value;
  }
  if (!usable) {
    fmt::print(stderr, "usage: synthetic-pbix OUT [LAYOUT_MB [SCHEMA_MB [DATA_MODEL_MB]]]\n");
    return 2;
  }
  if (auto written = write_file(std::string(args[0]), sizes[0], sizes[1], sizes[2]); !written) {
    fmt::print(stderr, "synthetic-pbix: {}\n", written.error());
    return 1;
  }
  return 0;
}
