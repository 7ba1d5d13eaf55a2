#include "tessarovine/pbix/decoder.hpp"

#include <algorithm>
#include <cstdint>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "lib/model_reader.hpp"
#include "lib/part_text.hpp"
#include "lib/zip_archive.hpp"
#include "tessarovine/platform/memory_budget.hpp"
#include "tessarovine/platform/sha256.hpp"

namespace tessarovine::pbix {
namespace json = platform::json;
namespace {

constexpr std::string_view kLayoutName = "Report/Layout";
constexpr std::string_view kSchemaName = "DataModelSchema";

// From this size on, the digest of the whole file costs about as much as all the rest of a decode
// and runs on a thread of its own over the same read-only bytes.
constexpr std::size_t kDigestBesideBytes = std::size_t{16} << 20;
// From this size on for both parts, the layout is read and parsed on a thread of its own while
// the schema is read, parsed and made a model on the calling one.
constexpr std::uint64_t kBesideFromBytes = std::uint64_t{1} << 20;

// The text with every leading U+FEFF removed.
std::string_view without_marks(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  while (text.starts_with(kMark)) text.remove_prefix(kMark.size());
  return text;
}

// What a decode takes beside what it counts piece by piece: the program's own pages, stacks and
// threads, the JSON reader's state, small allocations, and pages backed whole (huge pages) at the
// ends of its buffers. Counted as held from the start.
constexpr std::uint64_t kUncountedBytes = std::uint64_t{16} << 20;

// The memory of one decode: the budget its file's size sets, what it holds from the start taken
// first.
struct Memory {
  Memory(std::uint64_t file_bytes, std::uint64_t held)
      : file_bytes(file_bytes), budget(decode_memory_bound(file_bytes), held) {}

  // The Io of a part whose `what` would take `amount` bytes, where the budget had only `room`
  // for it.
  [[nodiscard]] PbixError refusal(std::string_view name, std::string_view what,
                                  std::string_view amount, std::uint64_t room) const {
    return PbixError::io(fmt::format(
        "{} is too large to decode: its {} would take {} bytes, and only {} of the {} bytes a "
        "file of {} bytes may take to decode were left for it",
        name, what, amount, room, budget.limit(), file_bytes));
  }

  std::uint64_t file_bytes;
  platform::MemoryBudget budget;
};

// What the archive's entries and the request's parts take: a record of each, and each name twice.
std::uint64_t directory_bytes(const zip::Archive& archive) {
  std::uint64_t bytes = archive.size() * (sizeof(zip::Entry) + sizeof(Part));
  for (std::size_t i = 0; i < archive.size(); ++i) bytes += 2 * archive.entry(i).name.size();
  return bytes;
}

// Bytes taken from the budget on behalf of a part's text, given back as the text goes.
class Held {
 public:
  Held(platform::MemoryBudget& budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { budget_.give_back(bytes_); }

  // Gives back all but `bytes`.
  void keep_only(std::uint64_t bytes) {
    budget_.give_back(bytes_ - bytes);
    bytes_ = bytes;
  }
  // Bytes taken elsewhere for the same text.
  void adopt(std::uint64_t bytes) { bytes_ += bytes; }

 private:
  platform::MemoryBudget& budget_;
  std::uint64_t bytes_;
};

// An extracted entry's text, made in the entry's own buffer where it can be, and taken from the
// archive itself for stored UTF-8. The buffer's bytes were taken from the budget before it was
// inflated; what the text gives up of them goes back, and a spill's own bytes are taken as it is
// made.
class PartText {
 public:
  PartText(zip::Content content, Held& held)
      : storage_(std::move(content.owned)), bytes_(content.bytes), held_(held) {}
  PartText(const PartText&) = delete;
  PartText& operator=(const PartText&) = delete;

  // The text, or the spill the budget could not spare.
  std::expected<std::string_view, platform::BudgetRefusal> make(platform::MemoryBudget& budget) {
    if (!storage_) {
      auto text = decode_part_text_or_view(bytes_, spill_, &budget);
      held_.adopt(spill_.size());
      return text;
    }
    auto text = decode_part_text_in_place({storage_.data(), bytes_.size()}, spill_, &budget);
    if (!text) return text;
    const bool spilled = text->data() == spill_.data();
    const std::size_t kept = spilled ? 0 : text->size();
    storage_.shrink(kept);
    held_.keep_only(kept);
    held_.adopt(spill_.size());
    if (spilled) return spill_;
    return std::string_view(reinterpret_cast<const char*>(storage_.data()), kept);
  }

 private:
  zip::Buffer storage_;
  std::span<const std::byte> bytes_;
  std::string spill_;
  Held& held_;
};

PbixError out_of_memory(std::string_view name, std::uint64_t bytes) {
  return PbixError::io(
      fmt::format("{} is too large to decode: not enough memory for its {} bytes", name, bytes));
}

// What became of one extracted part: the failure of its read, else the memory its text or tree
// could not have, else its parsed text (or the JSON reader's error).
struct Extracted {
  std::optional<PbixError> read_failure;
  std::optional<PbixError> memory_failure;
  std::optional<std::expected<json::Document, json::ParseError>> parsed;
};

// Reads one extracted entry and, when asked, parses its text, the tree within the budget; a
// part's memory that cannot be had is that part's Io. The text is gone when this returns, and
// the bytes the walk took for it are back.
Extracted extract(const zip::OpenEntry& open, bool parse, Memory& memory) {
  const zip::Entry& e = *open.entry;
  Held held(memory.budget, e.inflated_bytes());
  Extracted out;
  try {
    auto content = zip::Archive::read(open);
    if (!content) {
      out.read_failure = PbixError::io(std::move(content.error()));
      return out;
    }
    if (!parse) return out;
    PartText text(std::move(*content), held);
    const auto made = text.make(memory.budget);
    if (!made) {
      out.memory_failure =
          memory.refusal(e.name, "text", fmt::format("{}", made.error().wanted), made.error().room);
      return out;
    }
    out.parsed = json::parse_document(without_marks(*made), {.budget = &memory.budget});
    if (!*out.parsed && out.parsed->error().out_of_memory) {
      const json::ParseError& error = out.parsed->error();
      out.memory_failure =
          error.refused_bytes > 0
              ? memory.refusal(e.name, "tree", fmt::format("more than {}", error.refused_bytes),
                               error.refused_room)
              : out_of_memory(e.name, e.content_bytes());
      out.parsed.reset();
    }
  } catch (const std::bad_alloc&) {
    out.read_failure = out_of_memory(e.name, e.content_bytes());
  } catch (const std::length_error&) {
    out.read_failure = out_of_memory(e.name, e.content_bytes());
  }
  return out;
}

// The schema's part of the request: its model, or its failure. An unreadable schema leaves the
// model empty: the audit still has its layout and parts.
struct Modelled {
  std::optional<PbixError> read_failure = {};
  std::optional<PbixError> parse_failure = {};  // only memory: bad JSON is the empty model
  Model model = {};
  std::optional<std::string> not_json = {};  // the JSON reader's text for a schema it refused
};

// The model is made within the budget; the schema's tree goes once it is made, its bytes with it.
Modelled model_of(const zip::OpenEntry& open, bool parse, Memory& memory) {
  Extracted schema = extract(open, parse, memory);
  Modelled out{.read_failure = std::move(schema.read_failure),
               .parse_failure = std::move(schema.memory_failure)};
  if (!schema.parsed) return out;
  if (!*schema.parsed) {
    out.not_json = schema.parsed->error().to_string();
    return out;
  }
  json::Document tree = std::move(schema.parsed->value());
  schema.parsed.reset();
  try {
    auto model = model_from_schema(tree.root(), &memory.budget);
    if (model) {
      out.model = std::move(*model);
    } else {
      out.parse_failure =
          memory.refusal(kSchemaName, "model", fmt::format("more than {}", model.error().wanted),
                         model.error().room);
    }
  } catch (const std::bad_alloc&) {
    out.parse_failure = out_of_memory(kSchemaName, open.entry->content_bytes());
  } catch (const std::length_error&) {
    out.parse_failure = out_of_memory(kSchemaName, open.entry->content_bytes());
  }
  const std::uint64_t tree_bytes = tree.tree_bytes();
  tree = json::Document();
  memory.budget.give_back(tree_bytes);
  return out;
}

template <typename Run>
auto beside(bool wanted, Run run) {
  if (wanted) {
    try {
      return std::async(std::launch::async, std::move(run));
    } catch (const std::system_error&) {
      // No thread to be had: it runs when its result is asked for.
    }
  }
  return std::async(std::launch::deferred, std::move(run));
}

std::string file_name_of(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Counts a deflated part that declares more than the ratio limit allows into `high_ratio_bytes`,
// and refuses it once those parts together pass the grace.
std::optional<PbixError> beyond_ratio(const zip::Entry& e, std::uint64_t& high_ratio_bytes) {
  const std::uint64_t declared = e.content_bytes();
  // The compressed size lies within the file, so the product cannot wrap.
  if (declared <= e.compressed_size * kInflateRatioLimit) return std::nullopt;
  high_ratio_bytes += declared;  // both sums stay below the limit on the extracted parts
  if (high_ratio_bytes <= kHighRatioGraceBytes) return std::nullopt;
  return PbixError::io(fmt::format(
      "{} is too large to decode: its {} compressed bytes would inflate to {} bytes, more than {} "
      "times as many, and parts inflating that far may come to only {} bytes together",
      e.name, e.compressed_size, declared, kInflateRatioLimit, kHighRatioGraceBytes));
}

// The entries as the decoder walks them: every entry opened in order, the first failure ending
// the walk. An extracted entry's read comes at its place in that order, so a failure to open a
// later entry counts only when reading the earlier ones succeeds. Each extracted entry's buffer
// is taken from the budget here, before anything is inflated.
struct Walk {
  std::vector<Part> parts;
  std::optional<zip::OpenEntry> layout;
  std::optional<zip::OpenEntry> schema;
  std::optional<PbixError> stop;  // the failure that ended the walk
};

Walk walk(const zip::Archive& archive, Memory& memory) {
  Walk w;
  w.parts.reserve(archive.size());
  std::uint64_t extracted_bytes = 0;
  std::uint64_t high_ratio_bytes = 0;  // of the parts inflating beyond the ratio limit
  for (std::size_t i = 0; i < archive.size(); ++i) {
    auto entry = archive.open_entry(i);
    if (!entry) {
      w.stop = PbixError::not_a_container(std::move(entry.error()));
      return w;
    }
    const zip::Entry& e = *entry->entry;
    const bool is_layout = e.name == kLayoutName;
    const bool extracted = is_layout || e.name == kSchemaName;
    if (extracted) {
      const std::uint64_t bytes = e.content_bytes();
      if (bytes >= kExtractedBytesLimit - extracted_bytes) {
        const std::uint64_t total = std::min(bytes, UINT64_MAX - extracted_bytes) + extracted_bytes;
        w.stop = PbixError::io(
            fmt::format("{} is too large to decode: the extracted parts would come to {} bytes, "
                        "which reaches the limit of {} bytes",
                        e.name, total, kExtractedBytesLimit));
        return w;
      }
      extracted_bytes += bytes;
      if (auto refused = beyond_ratio(e, high_ratio_bytes)) {
        w.stop = std::move(*refused);
        return w;
      }
      if (std::uint64_t left = 0; !memory.budget.take(e.inflated_bytes(), &left)) {
        w.stop = memory.refusal(e.name, "text", fmt::format("{}", e.inflated_bytes()), left);
        return w;
      }
      (is_layout ? w.layout : w.schema) = *entry;
    }
    w.parts.push_back(
        Part{.name = e.name, .byte_len = e.uncompressed_size, .extracted = extracted});
  }
  return w;
}

std::expected<AnalysisRequest, PbixError> decode(std::string_view path,
                                                 std::span<const std::byte> bytes,
                                                 std::optional<std::string> known_sha256) {
  // Joined on every way out, by the future's destructor at the latest.
  auto digest = beside(!known_sha256 && bytes.size() >= kDigestBesideBytes,
                       [bytes] { return platform::sha256(bytes); });
  auto archive = zip::Archive::open(bytes);
  if (!archive) return std::unexpected(PbixError::not_a_container(archive.error()));

  Memory memory(bytes.size(), bytes.size() + directory_bytes(*archive) + kUncountedBytes);
  Walk w = walk(*archive, memory);
  // After a failed walk the parts before it are still read: a read failure there comes first.
  const bool parse = !w.stop;
  const bool both_large = w.layout && w.schema &&
                          w.layout->entry->content_bytes() >= kBesideFromBytes &&
                          w.schema->entry->content_bytes() >= kBesideFromBytes;
  // The two share the budget, each counting its own tree.
  auto layout_job = beside(both_large, [&w, parse, &memory] {
    return w.layout ? extract(*w.layout, parse, memory) : Extracted{};
  });
  Modelled schema = w.schema ? model_of(*w.schema, parse, memory) : Modelled{};
  Extracted layout = layout_job.get();

  // Failures in the order the decode meets them: reads in entry order, the walk's end, a missing
  // layout, the layout's memory and JSON, the schema's memory.
  const bool layout_first = !w.schema || (w.layout && w.layout->entry < w.schema->entry);
  std::optional<PbixError>* reads[] = {&layout.read_failure, &schema.read_failure};
  if (!layout_first) std::swap(reads[0], reads[1]);
  for (std::optional<PbixError>* failure : reads) {
    if (*failure) return std::unexpected(std::move(**failure));
  }
  if (w.stop) return std::unexpected(std::move(*w.stop));
  if (!w.layout) return std::unexpected(PbixError::no_layout());
  if (layout.memory_failure) return std::unexpected(std::move(*layout.memory_failure));
  if (!*layout.parsed) {
    return std::unexpected(PbixError::layout_not_json(layout.parsed->error().to_string()));
  }
  if (schema.parse_failure) return std::unexpected(std::move(*schema.parse_failure));

  AnalysisRequest request;
  request.parts = std::move(w.parts);
  request.report_layout = std::move(layout.parsed->value());
  request.model = std::move(schema.model);
  request.schema_error = std::move(schema.not_json);
  request.source = SourceFile{
      .file_name = file_name_of(path),
      .byte_len = bytes.size(),
      .sha256 = known_sha256 ? std::move(*known_sha256) : platform::hex_lower(digest.get())};
  return request;
}

std::expected<AnalysisRequest, PbixError> decode_guarded(std::string_view path,
                                                         std::span<const std::byte> bytes,
                                                         std::optional<std::string> known_sha256) {
  try {
    return decode(path, bytes, std::move(known_sha256));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::unexpected(PbixError::io(fmt::format(
      "the file is too large to decode: not enough memory for its {} bytes", bytes.size())));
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

std::expected<AnalysisRequest, PbixError> decode_pbix(std::string_view path,
                                                      std::span<const std::byte> bytes) {
  return decode_guarded(path, bytes, std::nullopt);
}

std::expected<AnalysisRequest, PbixError> decode_pbix(std::string_view path,
                                                      std::span<const std::byte> bytes,
                                                      std::string sha256) {
  return decode_guarded(path, bytes, std::move(sha256));
}

}  // namespace tessarovine::pbix
