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
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "synthetic_json.hpp"
#include "synthetic_random.hpp"
#include "tessarovine/pbix/testing/zip_writer.hpp"
#include "tessarovine/platform/env.hpp"

namespace {

using tessarovine::bench::SyntheticRandom;
using tessarovine::pbix::testing::kDeflated;
using tessarovine::pbix::testing::kStored;
using tessarovine::pbix::testing::ZipWriter;
namespace platform = tessarovine::platform;

using Result = std::expected<void, std::string>;

// Valid UTF-8 as UTF-16 little-endian bytes, optionally after the byte-order mark FF FE.
std::expected<std::string, std::string> utf16le(std::string_view text, bool mark) {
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
  std::string out;
  out.reserve(2 * converted.size() + 2);
  if (mark) out += "\xFF\xFE";
  for (const char16_t unit : converted) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
  }
  return out;
}

std::string random_bytes(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  SyntheticRandom(seed).fill(std::as_writable_bytes(std::span(out)));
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

// A text part in UTF-16 little-endian, optionally after the byte-order mark, deflated.
Result add_utf16(ZipWriter& zip, std::string_view name, std::string_view text, bool mark) {
  const auto bytes = utf16le(text, mark);
  if (!bytes) return std::unexpected(bytes.error());
  zip.add(name, *bytes);
  return {};
}

// The file has no Zip64 records, so every size and offset in it must fit 32 bits.
Result fits_without_zip64(const ZipWriter& zip) {
  constexpr std::uint64_t kLimit = std::numeric_limits<std::uint32_t>::max();
  for (const ZipWriter::Record& record : zip.records()) {
    if (std::max({record.uncompressed_size, record.compressed_size, record.local_offset}) >=
        kLimit) {
      return std::unexpected(
          fmt::format("{} does not fit a ZIP file without Zip64 (4 GiB at most)", record.name));
    }
  }
  const std::size_t last = zip.records().size() - 1;
  if (zip.data_offset(last) + zip.records()[last].compressed_size >= kLimit) {
    return std::unexpected("the file does not fit a ZIP file without Zip64");
  }
  return {};
}

// Writes `zip` to `path` under a temporary name, then renames it, so that nothing is at `path`
// unless all of it was written. Gives the number of bytes.
std::expected<std::uint64_t, std::string> write_archive(const ZipWriter& zip,
                                                        const std::filesystem::path& path) {
  platform::Env& env = platform::Env::system();
  std::filesystem::path temporary = path;
  temporary += ".partial";
  auto file = env.open_write_truncate(temporary);
  if (!file) {
    return std::unexpected(
        fmt::format("cannot create {}: {}", temporary.string(), file.error().to_string()));
  }
  std::uint64_t size = 0;
  auto written = zip.finish([&](std::string_view bytes) -> Result {
    if (auto all = platform::write_all(**file, std::as_bytes(std::span(bytes))); !all) {
      return std::unexpected(
          fmt::format("cannot write {}: {}", temporary.string(), platform::to_string(all.error())));
    }
    size += bytes.size();
    return {};
  });
  if (!written) return std::unexpected(written.error());
  if (auto closed = (*file)->close(); !closed) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", temporary.string(), closed.error().to_string()));
  }
  if (auto renamed = env.rename(temporary, path); !renamed) {
    return std::unexpected(fmt::format("cannot rename {} to {}: {}", temporary.string(),
                                       path.string(), renamed.error().to_string()));
  }
  return size;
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

  // The parts in the order Power BI Desktop writes them. The layout has a byte-order mark, the
  // other UTF-16 parts have none. The data model is made chunk by chunk as it is written.
  ZipWriter zip;
  const auto version = utf16le("1.28", false);
  if (!version) return std::unexpected(version.error());
  zip.add("Version", *version, kStored);
  zip.add("[Content_Types].xml", content_types);
  zip.add_stored("DataModel", model_size, model_bytes);
  const struct {
    std::string_view name;
    std::string_view text;
    bool mark;
  } texts[] = {
      {"DiagramLayout", R"({"version":"1.1.0","diagrams":[]})", false},
      {"Report/Layout", layout, true},
      {"Settings", R"({"Version":4})", false},
      {"Metadata", R"({"Version":5,"CreatedFrom":"Cloud"})", false},
      {"DataModelSchema", schema, false},
  };
  for (const auto& text : texts) {
    if (auto added = add_utf16(zip, text.name, text.text, text.mark); !added) return added;
  }
  zip.add("SecurityBindings", random_bytes(512, 14), kStored);
  if (auto fits = fits_without_zip64(zip); !fits) return fits;
  const auto size = write_archive(zip, out);
  if (!size) return std::unexpected(size.error());
  for (const ZipWriter::Record& record : zip.records()) {
    fmt::print("{:<22} {:>11} -> {:>11} {}\n", record.name, record.uncompressed_size,
               record.compressed_size, record.method == kDeflated ? "deflated" : "stored");
  }
  fmt::print("{} {} bytes\n", out, *size);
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
