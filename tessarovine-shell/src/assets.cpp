/*
 * Looks up embedded page files by request path, expands their Brotli-compressed bytes and picks a
 * content type from the file extension. find_asset drops any query or fragment and maps an empty
 * path or "/" to /index.html before a linear search of the table; decompress_asset then inflates
 * the found entry into a buffer of its recorded size.
 */
#include "tessarovine/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "tessarovine/platform/text.hpp"

namespace tessarovine::shell {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kContentTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
}};

}  // namespace

std::optional<EmbeddedFile> find_asset(AssetTable table, std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  const auto it = std::ranges::find(table, path, &EmbeddedFile::path);
  if (it == table.end()) return std::nullopt;
  return *it;
}

std::expected<std::string, ShellError> decompress_asset(const EmbeddedFile& file) {
  std::string out(file.size, '\0');
  std::size_t decoded = out.size();
  const auto result =
      BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(), &decoded,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  // An output whose length differs from the recorded size also counts as corrupt, so a short or
  // overlong stream is refused rather than returned.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) {
    return std::unexpected(ShellError{"embedded file " + std::string(file.path) + " is corrupt"});
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name, so "/a.b/file" has no extension and gets
  // the fallback type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view extension = path.substr(dot + 1);
  for (const auto& [ext, type] : kContentTypes) {
    // The extension is compared ignoring ASCII case, so "logo.PNG" gets image/png.
    if (platform::equals_ignoring_ascii_case(ext, extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace tessarovine::shell
