#include "tessarovine/pbix/decoder.hpp"

#include <future>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "lib/model_reader.hpp"
#include "lib/part_text.hpp"
#include "lib/zip_archive.hpp"
#include "tessarovine/platform/sha256.hpp"

namespace tessarovine::pbix {
namespace json = platform::json;
namespace {

constexpr std::string_view kLayoutName = "Report/Layout";
constexpr std::string_view kSchemaName = "DataModelSchema";

// The text with every leading U+FEFF removed.
std::string_view without_marks(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  while (text.starts_with(kMark)) text.remove_prefix(kMark.size());
  return text;
}

// An extracted entry's text, kept in the entry's own buffer where it could be made there.
class PartText {
 public:
  explicit PartText(zip::Content content) : storage_(std::move(content.owned)) {
    if (storage_) {
      std::string_view text =
          decode_part_text_in_place({storage_.data(), content.bytes.size()}, spill_);
      in_storage_ = text.data() != spill_.data();
      size_ = text.size();
      storage_.shrink(in_storage_ ? size_ : 0);
    } else {
      spill_ = decode_part_text(content.bytes);
    }
  }

  [[nodiscard]] std::string_view text() const {
    return in_storage_ ? std::string_view(reinterpret_cast<const char*>(storage_.data()), size_)
                       : std::string_view(spill_);
  }

 private:
  zip::Buffer storage_;
  std::string spill_;
  bool in_storage_ = false;
  std::size_t size_ = 0;
};

// From this size on, the digest of the whole file costs about as much as all the rest of a decode
// and runs on a thread of its own over the same read-only bytes; the future joins it on every way
// out. Below it, and where no thread can be had, it runs when asked for.
constexpr std::size_t kDigestBesideBytes = std::size_t{16} << 20;

std::future<platform::Digest> digest_beside(std::span<const std::byte> bytes) {
  auto digest = [bytes] { return platform::sha256(bytes); };
  if (bytes.size() >= kDigestBesideBytes) {
    try {
      return std::async(std::launch::async, digest);
    } catch (const std::system_error&) {
    }
  }
  return std::async(std::launch::deferred, digest);
}

std::string file_name_of(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

}  // namespace

std::string PbixError::to_string() const {
  switch (kind_) {
    case Kind::NotAContainer:
      return fmt::format("not a pbix container: {}", detail_);
    case Kind::NoLayout:
      return "no Report/Layout part in the pbix";
    case Kind::LayoutNotJson:
      return fmt::format("Report/Layout was not valid JSON: {}", detail_);
    case Kind::Io:
      return fmt::format("io: {}", detail_);
  }
  return {};
}

std::vector<std::string> string_items(const json::Array& items) {
  std::vector<std::string> out;
  for (const json::Value& item : items) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

std::expected<AnalysisRequest, PbixError> decode_pbix(std::string_view path,
                                                      std::span<const std::byte> bytes) {
  auto digest = digest_beside(bytes);
  auto archive = zip::Archive::open(bytes);
  if (!archive) return std::unexpected(PbixError::not_a_container(archive.error()));

  AnalysisRequest request;
  request.parts.reserve(archive->size());
  std::optional<PartText> layout_text;
  std::optional<PartText> schema_text;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto entry = archive->open_entry(i);
    if (!entry) return std::unexpected(PbixError::not_a_container(entry.error()));
    const zip::Entry& e = *entry->entry;
    bool is_layout = e.name == kLayoutName;
    bool extracted = is_layout || e.name == kSchemaName;
    if (extracted) {
      auto content = zip::Archive::read(*entry, kMaxExtractedBytes);
      if (!content) return std::unexpected(PbixError::io(content.error()));
      (is_layout ? layout_text : schema_text).emplace(std::move(*content));
    }
    request.parts.push_back(
        Part{.name = e.name, .byte_len = e.uncompressed_size, .extracted = extracted});
  }
  if (!layout_text) return std::unexpected(PbixError::no_layout());

  auto layout = json::parse(without_marks(layout_text->text()));
  if (!layout) return std::unexpected(PbixError::layout_not_json(layout.error().to_string()));
  request.report_layout = std::move(*layout);
  layout_text.reset();

  if (schema_text) {
    // An unreadable schema leaves the model empty: the audit still has its layout and parts.
    if (auto schema = json::parse(without_marks(schema_text->text()))) {
      schema_text.reset();
      request.model = model_from_schema(*schema);
    } else {
      request.schema_error = schema.error().to_string();
    }
  }

  request.source = SourceFile{.file_name = file_name_of(path),
                              .byte_len = bytes.size(),
                              .sha256 = platform::hex_lower(digest.get())};
  return request;
}

}  // namespace tessarovine::pbix
