#pragma once
// A ZIP reader over a buffer in memory. It reads the central directory itself (end record, Zip64
// end record, entries) so that names come from the central directory's own bytes: UTF-8 with
// replacement when the language-encoding flag is set, code page 437 otherwise, and no extra field
// ever renames an entry. Entry data is inflated whole with libdeflate, or a piece at a time with
// zlib.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessarovine/platform/memory_budget.hpp"

namespace tessarovine::pbix::zip {

struct Entry {
  std::string name;  // decoded central-directory name
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;  // as declared
  std::uint64_t local_header_offset = 0;
  std::uint64_t raw_name_offset = 0;  // where the name's bytes stand in the central directory
  std::uint16_t raw_name_size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  // Another entry whose local header or data shares bytes with this one's, if any.
  std::optional<std::size_t> overlaps;

  // The bytes of its content: the declared size of a deflated entry, the data itself of a
  // stored one.
  [[nodiscard]] std::uint64_t content_bytes() const {
    return method == 0 ? compressed_size : uncompressed_size;
  }
  // The bytes its content takes in memory beyond the archive's own when it is held whole: the
  // buffer of a deflated entry, nothing for a stored one.
  [[nodiscard]] std::uint64_t inflated_bytes() const { return method == 0 ? 0 : uncompressed_size; }
};

// An opened entry: its record and its compressed bytes, checked to lie inside the archive.
struct OpenEntry {
  const Entry* entry = nullptr;
  std::span<const std::byte> data;
};

class Archive {
 public:
  // Reads the central directory. Entries are listed one per distinct name, at the position where
  // the name first occurs, with the record of its last occurrence.
  [[nodiscard]] static std::expected<Archive, std::string> open(std::span<const std::byte> bytes);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] const Entry& entry(std::size_t index) const { return entries_[index]; }

  // Checks entry `index` for reading without a password: not encrypted, a sound local header
  // that carries the entry's own name, its data inside the archive and apart from every other
  // entry's local header and data.
  [[nodiscard]] std::expected<OpenEntry, std::string> open_entry(std::size_t index) const;

 private:
  Archive(std::span<const std::byte> bytes, std::vector<Entry> entries)
      : bytes_(bytes), entries_(std::move(entries)) {}

  std::span<const std::byte> bytes_;
  std::vector<Entry> entries_;
};

// An opened entry's content, read front to back in pieces of at most kPieceBytes, its CRC-32
// checked as the last one is read. A stored entry's pieces are its bytes where they stand in the
// archive. A deflated entry is inflated whole into a buffer of its declared size when it is given
// the lease of that size, which the buffer holds, giving back memory and lease for the pieces
// read as it goes; otherwise it is inflated a piece at a time. Either way its declared size must
// not exceed what its compressed bytes could ever inflate to, and it must not inflate to more.
// When a buffer cannot be had the text says "{name} is too large to decode: …".
class ContentReader {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

  ContentReader(const OpenEntry& open, std::optional<platform::MemoryLease> buffer_lease);
  ~ContentReader();
  ContentReader(const ContentReader&) = delete;
  ContentReader& operator=(const ContentReader&) = delete;

  // The next piece, valid until the next call; none once the content has been read whole and its
  // CRC-32 found right; or why it cannot be read, after which nothing more is read.
  [[nodiscard]] std::expected<std::optional<std::span<const std::byte>>, std::string> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tessarovine::pbix::zip
