#pragma once
// A ZIP reader over a buffer in memory. It reads the central directory itself (end record, Zip64
// end record, entries) so that names come from the central directory's own bytes: UTF-8 with
// replacement when the language-encoding flag is set, code page 437 otherwise, and no extra field
// ever renames an entry. Entry data is inflated whole with libdeflate.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

  // The bytes its content takes in memory once read: the declared size of a deflated entry (its
  // buffer), the data itself of a stored one.
  [[nodiscard]] std::uint64_t content_bytes() const {
    return method == 0 ? compressed_size : uncompressed_size;
  }
  // The bytes its content takes in memory beyond the archive's own: the buffer of a deflated
  // entry, nothing for a stored one.
  [[nodiscard]] std::uint64_t inflated_bytes() const { return method == 0 ? 0 : uncompressed_size; }
};

// An opened entry: its record and its compressed bytes, checked to lie inside the archive.
struct OpenEntry {
  const Entry* entry = nullptr;
  std::span<const std::byte> data;
};

// A buffer from the C heap, so that its owner can give back its unused end with `shrink`.
class Buffer {
 public:
  Buffer() = default;
  // Empty when the memory cannot be had.
  explicit Buffer(std::size_t size);

  [[nodiscard]] std::byte* data() const { return data_.get(); }
  [[nodiscard]] explicit operator bool() const { return data_ != nullptr; }
  // Keeps the first `size` bytes and releases the rest.
  void shrink(std::size_t size);

 private:
  struct Free {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte, Free> data_;
};

// An entry's content: a view into the archive for a stored entry, into `owned` otherwise.
struct Content {
  Buffer owned;
  std::span<const std::byte> bytes;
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

  // The whole content of an opened entry with its CRC-32 checked. A deflated entry is inflated
  // into a buffer of its declared size, which must not exceed what its compressed bytes could
  // ever inflate to. When that buffer cannot be had the text says "{name} is too large to
  // decode: …".
  [[nodiscard]] static std::expected<Content, std::string> read(const OpenEntry& open);

 private:
  Archive(std::span<const std::byte> bytes, std::vector<Entry> entries)
      : bytes_(bytes), entries_(std::move(entries)) {}

  std::span<const std::byte> bytes_;
  std::vector<Entry> entries_;
};

}  // namespace tessarovine::pbix::zip
