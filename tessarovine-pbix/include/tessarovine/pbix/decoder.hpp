#pragma once
// The Power BI file decoder: the bytes of a .pbix or .pbit (a ZIP container) become an
// AnalysisRequest. A pure function over memory: no file and no state between calls. A large
// file's digest and layout are worked on threads of the decode's own, which end before it
// returns.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessarovine/pbix/request.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::pbix {

class [[nodiscard]] PbixError {
 public:
  // Cancelled: the decode was asked to stop before it ended.
  enum class Kind { NotAContainer, NoLayout, LayoutNotJson, Io, Cancelled };

  static PbixError not_a_container(std::string detail) {
    return {Kind::NotAContainer, std::move(detail)};
  }
  static PbixError no_layout() { return {Kind::NoLayout, {}}; }
  static PbixError layout_not_json(std::string detail) {
    return {Kind::LayoutNotJson, std::move(detail)};
  }
  static PbixError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static PbixError cancelled() { return {Kind::Cancelled, {}}; }

  [[nodiscard]] Kind kind() const { return kind_; }
  // The ZIP reader's, JSON reader's or read error's own text; empty for NoLayout and Cancelled.
  [[nodiscard]] const std::string& detail() const { return detail_; }
  // "not a pbix container: {}", "no Report/Layout part in the pbix",
  // "Report/Layout was not valid JSON: {}", "io: {}" or "the decode was cancelled".
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const PbixError&, const PbixError&) = default;

 private:
  PbixError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// The extracted parts ("Report/Layout" and "DataModelSchema") together must come to fewer bytes
// than this (1 GiB: no real file comes near it), counted as a deflated part's declared size and a
// stored part's data. A file whose parts reach it fails with Io, "{part} is too large to decode:
// …", before anything is inflated; so does a decode whose memory cannot be had. A declared size
// that the compressed bytes could never inflate to is refused with Io as well.
inline constexpr std::uint64_t kExtractedBytesLimit = std::uint64_t{1} << 30;

// The defence against inflate bombs, whose few compressed bytes become far more values than
// any tree can hold within the memory so small a file deserves. Real parts inflate to at most
// about 40 times their compressed size (UTF-16 JSON); a compressed part that declares more than
// kInflateRatioLimit times its compressed size is refused with Io, "{part} is too large to
// decode: …", before anything is inflated, once the parts that do so come to more than
// kHighRatioGraceBytes together. Inflating never gives more than the declared size, so nothing
// that passes can inflate further.
inline constexpr std::uint64_t kInflateRatioLimit = 200;
inline constexpr std::uint64_t kHighRatioGraceBytes = std::uint64_t{16} << 20;

// The bound on a decode's memory, whatever the file: kMemoryPerFileByte times the file's size plus
// kMemoryBaseBytes, the file's own bytes included. Below the ratio limit, dense values (an array
// of zeros: two bytes of text, one word of tree each) could still make a tree hundreds of times
// the file. So the decode counts what it holds at each moment: 16 MiB from the start for what it
// does not count piece by piece (its stacks and threads, small allocations, the pieces of text on
// their way to the reader), the file and its directory, the JSON trees as the reader builds them
// (both parts together, when they are parsed side by side) and the model. An extracted part is
// inflated, turned into text and parsed a piece at a time, and its text is never held whole; its
// bytes are inflated whole into one buffer only when the bound has room for all of them, and the
// buffer gives back what has been parsed as the parse goes. What would pass the bound ends the
// decode with Io, "{part} is too large to decode: its {tree or model} would take more than …
// bytes, and only … of the … bytes a file of … bytes may take to decode were left for it", before
// the memory is taken.
inline constexpr std::uint64_t kMemoryPerFileByte = 10;
inline constexpr std::uint64_t kMemoryBaseBytes = std::uint64_t{256} << 20;
[[nodiscard]] constexpr std::uint64_t decode_memory_bound(std::uint64_t file_bytes) {
  return kMemoryPerFileByte * file_bytes + kMemoryBaseBytes;
}

// The bytes of text a decode works through between two looks at its cancel flag.
inline constexpr std::size_t kCancelStepBytes = std::size_t{4} << 20;

// Decodes a whole Power BI file. `path` serves only for the file name: the text after its last
// '/' or '\'. The layout and the model schema are parsed at the same time when both are large,
// and a large file's digest is taken beside them. Once `cancel` (when given) is set, the decode
// stops at its next step, every thread of it, and ends with Cancelled: it looks at the flag
// between the entries, before every piece of a part it reads (at most kCancelStepBytes), every
// kCancelStepBytes it hashes, and while it makes the model. Never throws.
[[nodiscard]] std::expected<AnalysisRequest, PbixError> decode_pbix(
    std::string_view path, std::span<const std::byte> bytes,
    const std::atomic<bool>* cancel = nullptr);

// The same for bytes whose SHA-256 the caller has already taken while reading them: `sha256` (64
// lower-case hexadecimal digits) becomes source.sha256 and the bytes are not hashed again.
[[nodiscard]] std::expected<AnalysisRequest, PbixError> decode_pbix(
    std::string_view path, std::span<const std::byte> bytes, std::string sha256,
    const std::atomic<bool>* cancel = nullptr);

}  // namespace tessarovine::pbix
