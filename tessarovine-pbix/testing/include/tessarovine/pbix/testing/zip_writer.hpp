#pragma once
// ZipWriter: ZIP archives for the decoder's tests and benchmarks, with every field under the
// test's control: raw name bytes and flags, extra fields, Zip64 records, declared sizes that
// differ from the data, damaged CRC-32s, records that share one local entry, and deflate streams
// given whole. The archive comes whole in memory, or piece by piece to a sink, so that a
// benchmark file of hundreds of megabytes is never held whole: a stored entry made by a Fill is
// made afresh, chunk by chunk, each time it is written. Every entry carries the same fixed time,
// so the same entries give the same bytes. Test-only (target tessarovine::pbix-testing);
// deflating is libdeflate's.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessarovine::pbix::testing {

inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflated = 8;
inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;

// An entry written exactly as given; `data` is deflated when `method` is kDeflated and written
// as it is for any other method.
struct RawEntry {
  std::string_view name;  // the name's bytes
  std::string_view data;
  std::uint16_t method = kDeflated;
  std::uint16_t flags = 0;      // general-purpose flags
  std::string_view extra = {};  // extra field, in the local header and the central record
};

// Makes the bytes of a stored entry too large to hold: fills `chunk` with the entry's bytes from
// `offset` on. Called in chunks of kFillChunk bytes from the start (the last one may be shorter),
// and must fill the same chunk the same way at every call.
using Fill = std::function<void(std::uint64_t offset, std::span<std::byte> chunk)>;
inline constexpr std::size_t kFillChunk = std::size_t{1} << 20;

// Takes an archive's bytes, in order; a failure ends the writing and is given back.
using Sink = std::function<std::expected<void, std::string>(std::string_view bytes)>;

class ZipWriter {
 public:
  // What the central directory says of one entry. The local header holds the same fields, but
  // for a size set by declare_size.
  struct Record {
    std::string name = {};
    std::string extra = {};
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_offset = 0;
    bool zip64 = false;
  };

  // Each add gives the number of the central-directory record it made, for the calls below.
  // A name that is not ASCII gets the language-encoding flag, as common writers set it.
  std::size_t add(std::string_view name, std::string_view data, std::uint16_t method = kDeflated);
  std::size_t add(const RawEntry& entry);
  // An entry deflated elsewhere: `stream` is raw deflate data that inflates to `size` bytes whose
  // CRC-32 is `crc32` (see deflate_repeat).
  std::size_t add_deflated(std::string_view name, std::string_view stream, std::uint64_t size,
                           std::uint32_t crc32);
  // A stored entry of `size` bytes that the writer never holds: `fill` makes them, here for their
  // CRC-32 and again each time the archive is written.
  std::size_t add_stored(std::string_view name, std::uint64_t size, Fill fill);
  // One more central-directory record named `name` whose data is record `shared`'s local entry.
  std::size_t add_record_sharing(std::string_view name, std::size_t shared);
  // One more central-directory record for a local entry at `local_offset` (a local header the
  // test wrote inside another entry's data, say) that holds `data` stored.
  std::size_t add_record_at(std::uint64_t local_offset, std::string_view name,
                            std::string_view data);
  // Where record `record`'s data begins in the archive.
  [[nodiscard]] std::uint64_t data_offset(std::size_t record) const;

  // Entries added from now on carry Zip64 sizes and offsets, and the archive ends with the Zip64
  // end records.
  void use_zip64() { zip64_ = true; }
  // The central directory declares `size` uncompressed bytes for record `record`.
  void declare_size(std::size_t record, std::uint64_t size);
  // The CRC-32 recorded for record `record`, in its central record and local header, no longer
  // matches its data.
  void damage_crc(std::size_t record);

  // The central directory's records, in order.
  [[nodiscard]] const std::vector<Record>& records() const { return records_; }

  // The whole archive: the entries, the central directory and the end records.
  [[nodiscard]] std::string finish() const;
  // The same bytes handed to `sink` in order, an entry made by a Fill one chunk at a time. Gives
  // the sink's first failure, after which nothing more is handed to it.
  [[nodiscard]] std::expected<void, std::string> finish(const Sink& sink) const;

 private:
  // Stored data that the writer makes only when it writes the archive.
  struct Filled {
    std::uint64_t size = 0;
    Fill fill;
  };
  // Local headers and the data of the entries, in order: bytes held, or made by a Fill.
  using Piece = std::variant<std::string, Filled>;

  std::size_t write_header(Record record);
  std::size_t write_entry(Record record, std::string_view data);
  void append(std::string_view bytes);
  // Where the byte at `offset` of the entries is held: its piece and its place in it. Throws
  // std::out_of_range past the entries or inside data made by a Fill.
  [[nodiscard]] std::pair<std::size_t, std::size_t> locate(std::uint64_t offset) const;
  [[nodiscard]] std::string directory() const;

  std::vector<Piece> pieces_;
  std::uint64_t entries_size_ = 0;  // the bytes of all pieces
  std::vector<Record> records_;
  bool zip64_ = false;
};

// Raw deflate data that inflates to `head`, then `unit` `count` times, then `tail`, in about two
// bits per 258 repeated bytes: a 1 MiB stream inflates to 1 GiB. `unit` is at most 32 KiB.
struct RepeatStream {
  std::string stream;
  std::uint64_t size = 0;   // bytes it inflates to
  std::uint32_t crc32 = 0;  // of those bytes
};
[[nodiscard]] RepeatStream deflate_repeat(std::string_view head, std::string_view unit,
                                          std::uint64_t count, std::string_view tail);

// The local header and stored data of an entry named `name` holding `data`, as they would stand
// in an archive (for add_record_at).
[[nodiscard]] std::string stored_local_entry(std::string_view name, std::string_view data);

// The CRC-32 of ZIP entries.
[[nodiscard]] std::uint32_t crc32(std::string_view data);

// Text in UTF-16 without a byte-order mark.
[[nodiscard]] std::string utf16le(std::u16string_view text);
[[nodiscard]] std::string utf16be(std::u16string_view text);

// The bytes in consecutive pairs as 16-bit units, low (high) byte first; an odd last byte is
// dropped.
[[nodiscard]] std::vector<std::uint16_t> utf16le_units(std::span<const std::byte> bytes);
[[nodiscard]] std::vector<std::uint16_t> utf16be_units(std::span<const std::byte> bytes);

[[nodiscard]] inline std::span<const std::byte> as_bytes(std::string_view s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

}  // namespace tessarovine::pbix::testing
