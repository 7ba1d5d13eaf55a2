#include "tessarovine/pbix/decoder.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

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
static_assert(zip::ContentReader::kPieceBytes <= kCancelStepBytes,
              "the cancel flag is looked at before every piece");

// The text with every leading U+FEFF removed.
std::string_view without_marks(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  while (text.starts_with(kMark)) text.remove_prefix(kMark.size());
  return text;
}

// What a decode takes beside what it counts piece by piece: the program's own pages, stacks and
// threads, the JSON reader's state, small allocations, the pieces of a part on their way to the
// reader (an inflater's window and state, a piece of text), and pages backed whole (huge pages)
// at the ends of its buffers. Counted as held from the start.
constexpr std::uint64_t kUncountedBytes = std::uint64_t{16} << 20;

// The memory of one decode: the budget its file's size sets, what it holds from the start taken
// first.
struct Memory {
  Memory(std::uint64_t file_bytes, std::uint64_t held)
      : file_bytes(file_bytes), budget(decode_memory_bound(file_bytes), held) {}

  // The Io of a part whose `what` the budget refused: the whole of it would take more.
  [[nodiscard]] PbixError refusal(std::string_view name, std::string_view what,
                                  const platform::BudgetRefusal& refused) const {
    return PbixError::io(fmt::format(
        "{} is too large to decode: its {} would take more than {} bytes, and only {} of the {} "
        "bytes a file of {} bytes may take to decode were left for it",
        name, what, refused.wanted, refused.room, budget.limit(), file_bytes));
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

PbixError not_enough_memory(std::string_view name, std::uint64_t bytes) {
  return PbixError::io(
      fmt::format("{} is too large to decode: not enough memory for its {} bytes", name, bytes));
}

// Where a failure stands among those a decode may meet, first to last: a cancel, the reads of the
// extracted parts in entry order, the walk's end, a missing layout, the layout's memory or JSON,
// the schema's memory.
enum class Stage { Cancelled, Read, WalkEnd, NoLayout, Layout, Schema };

// The walk looks at the cancel flag once this many entries.
constexpr std::size_t kCancelStepEntries = std::size_t{1} << 16;

bool is_set(const std::atomic<bool>* flag) {
  return flag != nullptr && flag->load(std::memory_order_relaxed);
}

// The digest of the whole file, none once `cancel` is set.
std::optional<platform::Digest> digest_of(std::span<const std::byte> bytes,
                                          const std::atomic<bool>* cancel) {
  platform::Sha256 digest;
  for (std::size_t at = 0; at < bytes.size(); at += kCancelStepBytes) {
    if (is_set(cancel)) return std::nullopt;
    digest.update(bytes.subspan(at, std::min(kCancelStepBytes, bytes.size() - at)));
  }
  return digest.finish();
}

// The decode's one failure: the first of those noted by that order, from either thread.
class FirstFailure {
 public:
  // `entry` places a read among the reads.
  void note(Stage stage, std::size_t entry, PbixError error) {
    const std::pair rank(stage, stage == Stage::Read ? entry : 0);
    std::lock_guard lock(mutex_);
    if (!first_ || rank < first_->first) first_.emplace(rank, std::move(error));
  }
  [[nodiscard]] std::optional<PbixError> take() {
    std::lock_guard lock(mutex_);
    if (!first_) return std::nullopt;
    return std::move(first_->second);
  }

 private:
  std::mutex mutex_;
  std::optional<std::pair<std::pair<Stage, std::size_t>, PbixError>> first_;
};

// An extracted part as the walk found it: its entry and the entry's place in the archive.
struct Extraction {
  zip::OpenEntry open;
  std::size_t index = 0;
};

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
// later entry counts only when reading the earlier ones succeeds.
struct Walk {
  std::vector<Part> parts;
  std::optional<Extraction> layout;
  std::optional<Extraction> schema;
  bool stopped = false;  // by a failure, noted
};

Walk walk(const zip::Archive& archive, FirstFailure& failures, const std::atomic<bool>* cancel) {
  Walk w;
  w.parts.reserve(archive.size());
  const auto stop = [&](Stage stage, PbixError error) {
    failures.note(stage, 0, std::move(error));
    w.stopped = true;
    return std::move(w);
  };
  std::uint64_t extracted_bytes = 0;
  std::uint64_t high_ratio_bytes = 0;  // of the parts inflating beyond the ratio limit
  for (std::size_t i = 0; i < archive.size(); ++i) {
    if (i % kCancelStepEntries == 0 && is_set(cancel)) {
      return stop(Stage::Cancelled, PbixError::cancelled());
    }
    auto entry = archive.open_entry(i);
    if (!entry) return stop(Stage::WalkEnd, PbixError::not_a_container(std::move(entry.error())));
    const zip::Entry& e = *entry->entry;
    const bool is_layout = e.name == kLayoutName;
    const bool extracted = is_layout || e.name == kSchemaName;
    if (extracted) {
      const std::uint64_t bytes = e.content_bytes();
      if (bytes >= kExtractedBytesLimit - extracted_bytes) {
        const std::uint64_t total = std::min(bytes, UINT64_MAX - extracted_bytes) + extracted_bytes;
        return stop(Stage::WalkEnd,
                    PbixError::io(fmt::format(
                        "{} is too large to decode: the extracted parts would come to {} bytes, "
                        "which reaches the limit of {} bytes",
                        e.name, total, kExtractedBytesLimit)));
      }
      extracted_bytes += bytes;
      if (auto refused = beyond_ratio(e, high_ratio_bytes)) {
        return stop(Stage::WalkEnd, std::move(*refused));
      }
      (is_layout ? w.layout : w.schema) = Extraction{*entry, i};
    }
    w.parts.push_back(
        Part{.name = e.name, .byte_len = e.uncompressed_size, .extracted = extracted});
  }
  return w;
}

// The schema's part of the request: its model, and the JSON reader's text for a schema it
// refused, which leaves the model empty.
struct Modelled {
  ChargedModel model;
  std::optional<std::string> not_json;
};

// One decode: its input, what it has read of it, its memory and its one failure. What run() makes
// lives on in the object, so that an allocation failure that ends run() can still be named.
class Decode {
 public:
  Decode(std::string_view path, std::span<const std::byte> bytes,
         std::optional<std::string> known_sha256, const std::atomic<bool>* cancel)
      : path_(path), bytes_(bytes), known_sha256_(std::move(known_sha256)), cancel_(cancel) {}

  std::expected<AnalysisRequest, PbixError> run();

  // After an allocation failure ended run(): the failure of the part the calling thread was
  // working on, or one before it by the failures' order; outside any part, the file's.
  [[nodiscard]] PbixError out_of_memory() {
    if (!working_) {
      return PbixError::io(fmt::format(
          "the file is too large to decode: not enough memory for its {} bytes", bytes_.size()));
    }
    const zip::Entry& e = *working_->part->open.entry;
    failures_.note(working_->stage, working_->part->index,
                   not_enough_memory(e.name, e.content_bytes()));
    return *failures_.take();
  }

 private:
  // What the calling thread is working on, for an allocation failure that ends it.
  struct Work {
    Stage stage;
    const Extraction* part;
  };

  // Whether the decode was asked to stop; the first to see it notes the cancel.
  bool stopped() {
    if (!is_set(cancel_)) return false;
    failures_.note(Stage::Cancelled, 0, PbixError::cancelled());
    return true;
  }

  std::optional<std::expected<json::Document, json::ParseError>> extract(Extraction& part,
                                                                         bool parse,
                                                                         Stage memory_stage);
  Modelled model_of(Extraction& schema, bool parse);

  std::string_view path_;
  std::span<const std::byte> bytes_;
  std::optional<std::string> known_sha256_;
  const std::atomic<bool>* cancel_;
  std::optional<zip::Archive> archive_;
  std::optional<Memory> memory_;
  Walk walk_;
  FirstFailure failures_;
  std::optional<Work> working_;
};

// Reads one extracted entry front to back and, when asked, parses its text as it comes, the tree
// within the budget. The entry's bytes and text are held a piece at a time, or its bytes whole
// in a buffer when the budget can hold them, which gives back what has been read; the cancel flag
// is looked at before every piece. A read failure is noted at the part's place among the reads, a
// memory failure at `memory_stage`; a text whose parse fails is still read to its end, since a
// failure to read it comes first. The parse's result is what is left, the JSON reader's own
// refusal included.
std::optional<std::expected<json::Document, json::ParseError>> Decode::extract(Extraction& part,
                                                                               bool parse,
                                                                               Stage memory_stage) {
  const zip::Entry& e = *part.open.entry;
  Memory& memory = *memory_;
  std::optional<platform::MemoryLease> buffer_lease;
  if (e.inflated_bytes() > 0) {
    if (auto lease = memory.budget.lease(e.inflated_bytes())) buffer_lease = std::move(*lease);
  }
  zip::ContentReader content(part.open, std::move(buffer_lease));
  PartTextDecoder text;
  const json::ParseOptions options{.budget = &memory.budget};
  std::optional<json::DocumentReader> reader;
  bool reading = parse;  // the text is being parsed
  bool leading = true;   // at the text's start, where every U+FEFF goes
  const auto read = [&](std::string_view piece) {
    if (leading) {
      piece = without_marks(piece);
      leading = piece.empty();
    }
    reading = reader->read(piece);
  };
  for (;;) {
    if (stopped()) return std::nullopt;
    auto piece = content.next();
    if (!piece) {
      failures_.note(Stage::Read, part.index, PbixError::io(std::move(piece.error())));
      return std::nullopt;
    }
    if (!*piece) break;
    if (!reading) continue;
    if (!reader) reader.emplace(text_bytes_for(**piece, e.content_bytes()), options);
    read(text.next(**piece));
  }
  if (!parse) return std::nullopt;
  if (!reader) reader.emplace(0, options);
  if (reading) read(text.finish());
  auto parsed = reader->finish();
  if (!parsed && parsed.error().out_of_memory) {
    const json::ParseError& error = parsed.error();
    failures_.note(memory_stage, part.index,
                   error.refused_bytes > 0
                       ? memory.refusal(e.name, "tree",
                                        {.wanted = error.refused_bytes, .room = error.refused_room})
                       : not_enough_memory(e.name, e.content_bytes()));
    return std::nullopt;
  }
  return parsed;
}

// The model is made within the budget; the schema's tree goes once it is made, its memory with it.
Modelled Decode::model_of(Extraction& schema, bool parse) {
  working_ = Work{Stage::Read, &schema};
  auto parsed = extract(schema, parse, Stage::Schema);
  Modelled out;
  if (!parsed) return out;
  if (!*parsed) {
    out.not_json = parsed->error().to_string();
    return out;
  }
  const json::Document tree = std::move(parsed->value());
  parsed.reset();
  working_ = Work{Stage::Schema, &schema};
  auto model = model_from_schema(tree.root(), &memory_->budget, cancel_);
  if (stopped()) return out;
  if (model) {
    out.model = std::move(*model);
  } else {
    failures_.note(Stage::Schema, schema.index,
                   memory_->refusal(kSchemaName, "model", model.error()));
  }
  return out;
}

std::expected<AnalysisRequest, PbixError> Decode::run() {
  if (is_set(cancel_)) return std::unexpected(PbixError::cancelled());
  // Joined on every way out, by the future's destructor at the latest.
  auto digest = beside(!known_sha256_ && bytes_.size() >= kDigestBesideBytes,
                       [bytes = bytes_, cancel = cancel_] { return digest_of(bytes, cancel); });
  auto archive = zip::Archive::open(bytes_);
  if (!archive) return std::unexpected(PbixError::not_a_container(archive.error()));
  archive_ = std::move(*archive);

  memory_.emplace(bytes_.size(), bytes_.size() + directory_bytes(*archive_) + kUncountedBytes);
  walk_ = walk(*archive_, failures_, cancel_);
  Walk& w = walk_;
  // After a failed walk the parts before it are still read: a read failure there comes first.
  const bool parse = !w.stopped;
  const bool both_large = w.layout && w.schema &&
                          w.layout->open.entry->content_bytes() >= kBesideFromBytes &&
                          w.schema->open.entry->content_bytes() >= kBesideFromBytes;
  if (!w.layout) failures_.note(Stage::NoLayout, 0, PbixError::no_layout());
  // The two share the budget, each counting its own tree.
  auto layout_job = beside(both_large, [this, &w, parse]() -> std::optional<json::Document> {
    if (!w.layout) return std::nullopt;
    auto parsed = extract(*w.layout, parse, Stage::Layout);
    if (!parsed) return std::nullopt;
    if (!*parsed) {
      failures_.note(Stage::Layout, 0, PbixError::layout_not_json(parsed->error().to_string()));
      return std::nullopt;
    }
    return std::move(parsed->value());
  });
  Modelled schema = w.schema ? model_of(*w.schema, parse) : Modelled{};
  working_.reset();
  if (w.layout) working_ = Work{Stage::Read, &*w.layout};
  std::optional<json::Document> layout = layout_job.get();
  working_.reset();
  std::string sha256;
  if (known_sha256_) {
    sha256 = std::move(*known_sha256_);
  } else if (const auto digested = digest.get()) {
    sha256 = platform::hex_lower(*digested);
  } else {
    failures_.note(Stage::Cancelled, 0, PbixError::cancelled());
  }
  if (auto failure = failures_.take()) return std::unexpected(std::move(*failure));

  AnalysisRequest request;
  request.parts = std::move(w.parts);
  request.report_layout = std::move(*layout);
  request.model = std::move(schema.model);
  request.schema_error = std::move(schema.not_json);
  request.source = SourceFile{
      .file_name = file_name_of(path_), .byte_len = bytes_.size(), .sha256 = std::move(sha256)};
  return request;
}

std::expected<AnalysisRequest, PbixError> decode_guarded(std::string_view path,
                                                         std::span<const std::byte> bytes,
                                                         std::optional<std::string> known_sha256,
                                                         const std::atomic<bool>* cancel) {
  Decode decode(path, bytes, std::move(known_sha256), cancel);
  try {
    return decode.run();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::unexpected(decode.out_of_memory());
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
    case Kind::Cancelled:
      return "the decode was cancelled";
  }
  return {};
}

std::expected<AnalysisRequest, PbixError> decode_pbix(std::string_view path,
                                                      std::span<const std::byte> bytes,
                                                      const std::atomic<bool>* cancel) {
  return decode_guarded(path, bytes, std::nullopt, cancel);
}

std::expected<AnalysisRequest, PbixError> decode_pbix(std::string_view path,
                                                      std::span<const std::byte> bytes,
                                                      std::string sha256,
                                                      const std::atomic<bool>* cancel) {
  return decode_guarded(path, bytes, std::move(sha256), cancel);
}

}  // namespace tessarovine::pbix
