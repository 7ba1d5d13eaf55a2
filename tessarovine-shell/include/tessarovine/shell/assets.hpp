#pragma once
// The embedded asset table: files of a folder, each brotli-compressed at build time by the
// tessarovine_embed_assets() CMake function, decompressed when served.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessarovine/shell/error.hpp"

namespace tessarovine::shell {

struct EmbeddedFile {
  std::string_view path;  // absolute within the folder: "/index.html", "/assets/index-1a2b.js"
  std::span<const std::uint8_t> compressed;
  std::size_t size = 0;  // decompressed size
};

using AssetTable = std::span<const EmbeddedFile>;

// The file at `path` ("/" means "/index.html"; a query or fragment is ignored), or none.
[[nodiscard]] std::optional<EmbeddedFile> find_asset(AssetTable table, std::string_view path);

// The file's bytes. Failure: corrupt data or a size other than the recorded one.
[[nodiscard]] std::expected<std::string, ShellError> decompress_asset(const EmbeddedFile& file);

// Content type from the extension, letter case ignored; "application/octet-stream" when unknown.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

}  // namespace tessarovine::shell
