/*
 * Reads a ZIP archive held in memory. open finds the end record and any Zip64 end record, turns
 * each central directory record into an Entry whose name is decoded from its raw bytes, keeps one
 * entry per name, then marks entries whose local header and data share bytes. open_entry checks
 * one entry's local header against its record before handing out its compressed bytes.
 * ContentReader gives those bytes back in pieces: straight from the archive when stored, from one
 * buffer inflated by libdeflate when a memory lease was given, or through zlib a window at a time.
 * Each route keeps a CRC-32 and checks it when the content ends.
 */
#include "lib/zip_archive.hpp"

#include <libdeflate.h>
// zlib's own switch: its input pointers are to const bytes.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "tessarovine/platform/memory.hpp"
#include "tessarovine/platform/text.hpp"
#include "tessarovine/platform/utf8.hpp"

namespace tessarovine::pbix::zip {
namespace {

// Record signatures, compared with the little-endian u32 at each record's start.
constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;

// Sizes of each record's fixed part, before its variable name, extra field and comment.
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
// The end record's comment length is 16 bits, so the record begins at most this many bytes plus
// kEndSize before the buffer's end.
constexpr std::size_t kMaxCommentSize = 0xFFFF;

// Bit 0 marks an encrypted entry and bit 11 a UTF-8 name. 0x0001 is the header id of the Zip64
// extended information block.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// A buffer inflated whole gives back its memory behind the reading in whole huge pages.
constexpr std::uintptr_t kReleaseStep = std::uintptr_t{2} << 20;

// Deflate encodes at most 258 bytes in one length code of at least 2 bits: no stream inflates to
// more than 1032 times its size (plus the few bytes of a final block).
constexpr std::uint64_t kMaxDeflateRatio = 1032;
// Lets tiny streams declare a little more. For example, 10 compressed bytes may declare up to 10 ×
// 1032 + 1024 = 11344 bytes.
constexpr std::uint64_t kDeflateSlack = 1024;

// Code page 437, bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Every table value lies below U+10000, so each byte becomes at most three UTF-8 bytes.
// `raw.size() * 3` is therefore room enough, and the string is cut to what was written.
std::string cp437_to_utf8(std::span<const std::byte> raw) {
  std::string out;
  out.resize_and_overwrite(raw.size() * 3, [&](char* p, std::size_t) {
    char* end = p;
    for (std::byte b : raw) {
      auto c = static_cast<std::uint8_t>(b);
      end = platform::utf8::encode(end, c < 0x80 ? c : kCp437High[c - 0x80]);
    }
    return static_cast<std::size_t>(end - p);
  });
  return out;
}

// Little-endian fields at a position the caller has checked to lie inside the buffer.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}

  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  // Written as a subtraction so `pos + len` cannot overflow. A zero length at `pos == size()`
  // holds.
  [[nodiscard]] bool holds(std::uint64_t pos, std::uint64_t len) const {
    return pos <= bytes_.size() && len <= bytes_.size() - pos;
  }
  [[nodiscard]] std::uint16_t u16(std::size_t pos) const {
    // The byte at `pos` is the low one.
    return static_cast<std::uint16_t>(byte(pos) | byte(pos + 1) << 8);
  }
  [[nodiscard]] std::uint32_t u32(std::size_t pos) const {
    return static_cast<std::uint32_t>(u16(pos)) | static_cast<std::uint32_t>(u16(pos + 2)) << 16;
  }
  [[nodiscard]] std::uint64_t u64(std::size_t pos) const {
    return static_cast<std::uint64_t>(u32(pos)) | static_cast<std::uint64_t>(u32(pos + 4)) << 32;
  }
  [[nodiscard]] std::span<const std::byte> sub(std::size_t pos, std::size_t len) const {
    return bytes_.subspan(pos, len);
  }

 private:
  // Indexes without a bounds check, so every read relies on an earlier holds.
  [[nodiscard]] unsigned byte(std::size_t pos) const { return static_cast<unsigned>(bytes_[pos]); }
  std::span<const std::byte> bytes_;
};

// The central directory as the end record, or the Zip64 one, gives it. `offset` and `size` are
// byte counts from the buffer's start.
struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t end = 0;  // where the directory must stop: the first end record
};

// The end of central directory record: the last signature from which a whole record fits.
std::expected<std::size_t, std::string> find_end_record(const Reader& r) {
  if (r.size() < kEndSize) {
    return std::unexpected(fmt::format("{} bytes are too few for a ZIP archive", r.size()));
  }
  // Only the last 22 + 65535 bytes can hold the record. A 100000-byte buffer starts the search at
  // 34443, and a 200-byte buffer at 0.
  std::size_t lowest =
      r.size() - kEndSize > kMaxCommentSize ? r.size() - kEndSize - kMaxCommentSize : 0;
  // Scans backwards from the last position where a whole record fits, so the last signature wins.
  // A signature whose comment length would run past the buffer is passed over.
  for (std::size_t pos = r.size() - kEndSize + 1; pos-- > lowest;) {
    if (r.u32(pos) == kEndSig && r.holds(pos + kEndSize, r.u16(pos + 20))) return pos;
  }
  return std::unexpected(std::string("no end of central directory record"));
}

std::expected<Directory, std::string> read_directory(const Reader& r) {
  auto end = find_end_record(r);
  if (!end) return std::unexpected(end.error());
  std::size_t pos = *end;
  // The record's two disk numbers must be zero, and its count of entries on this disk must equal
  // the total.
  if (r.u16(pos + 4) != 0 || r.u16(pos + 6) != 0 || r.u16(pos + 8) != r.u16(pos + 10)) {
    return std::unexpected(std::string("multi-disk archives are not supported"));
  }
  // Fields in Directory order: the total entry count, the directory's offset, its size, and the
  // end record's own position as the limit.
  Directory dir{r.u16(pos + 10), r.u32(pos + 16), r.u32(pos + 12), pos};

  // A Zip64 locator stands immediately before the end record. When present, its record's 64-bit
  // values replace the 16- and 32-bit ones.
  if (pos >= kZip64LocatorSize && r.u32(pos - kZip64LocatorSize) == kZip64LocatorSig) {
    std::size_t locator = pos - kZip64LocatorSize;
    std::uint64_t record = r.u64(locator + 8);
    // The locator's disk holding the Zip64 record must be 0, and its total disk count at most 1.
    if (r.u32(locator + 4) != 0 || r.u32(locator + 16) > 1) {
      return std::unexpected(std::string("multi-disk archives are not supported"));
    }
    // The Zip64 record must fit wholly before the locator, which keeps every field read from it
    // inside the buffer.
    if (record > locator || locator - record < kZip64EndSize || r.u32(record) != kZip64EndSig) {
      return std::unexpected(std::string("bad Zip64 end of central directory record"));
    }
    if (r.u32(record + 16) != 0 || r.u32(record + 20) != 0 ||
        r.u64(record + 24) != r.u64(record + 32)) {
      return std::unexpected(std::string("multi-disk archives are not supported"));
    }
    // The Zip64 record becomes the limit, so the directory may not run into it.
    dir = {r.u64(record + 32), r.u64(record + 48), r.u64(record + 40), record};
  }

  // Subtractions rather than sums, so huge 64-bit values cannot wrap past the check.
  if (dir.offset > dir.end || dir.size > dir.end - dir.offset) {
    return std::unexpected(std::string("central directory lies outside the archive"));
  }
  // Each record takes at least 46 bytes, so a 460-byte directory holds at most 10 entries. This
  // also keeps open's reserve calls bounded by the directory's real size.
  if (dir.entries > dir.size / kCentralHeaderSize) {
    return std::unexpected(
        fmt::format("central directory of {} bytes cannot hold {} entries", dir.size, dir.entries));
  }
  return dir;
}

// Replaces the saturated 32-bit fields by the values of the Zip64 extended information extra
// field, which holds them in this fixed order and only for the saturated fields.
std::expected<void, std::string> apply_zip64(std::span<const std::byte> extra, Entry& e,
                                             std::uint64_t index) {
  constexpr std::uint64_t kSaturated = 0xFFFFFFFF;
  // Pointers to the saturated fields, in the order their 64-bit values appear in the extra block.
  std::array<std::uint64_t*, 3> wanted{};
  std::size_t count = 0;
  for (auto* field : {&e.uncompressed_size, &e.compressed_size, &e.local_header_offset}) {
    // Only saturated fields appear. If just the compressed size is saturated, count is 1 and the
    // first 8 data bytes are its value.
    if (*field == kSaturated) wanted[count++] = field;
  }
  if (count == 0) return {};
  Reader x(extra);
  // Each extra block is a 2-byte id, a 2-byte data length, then the data. The walk stops once a
  // block header no longer fits.
  for (std::size_t pos = 0; x.holds(pos, 4); pos += 4 + x.u16(pos + 2)) {
    if (x.u16(pos) != kZip64ExtraId) continue;
    // A Zip64 block that runs past the extra field, or holds too few values, fails the entry
    // rather than searching on.
    if (!x.holds(pos + 4, x.u16(pos + 2)) || x.u16(pos + 2) < 8 * count) break;
    for (std::size_t k = 0; k < count; ++k) *wanted[k] = x.u64(pos + 4 + 8 * k);
    return {};
  }
  return std::unexpected(fmt::format("entry {}: Zip64 extra field missing or short", index));
}

// Where an entry's local header and data lie, when its local header can be read and its data
// lies inside the archive (open_entry refuses the others itself).
struct Extent {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::size_t entry = 0;
};

// The data follows the local header's own name and extra lengths (+26, +28), which need not equal
// the central record's.
std::optional<Extent> extent_of(const Reader& r, const Entry& e, std::size_t index) {
  const std::uint64_t pos = e.local_header_offset;
  if (!r.holds(pos, kLocalHeaderSize) || r.u32(pos) != kLocalHeaderSig) return std::nullopt;
  const std::uint64_t data = pos + kLocalHeaderSize + r.u16(pos + 26) + r.u16(pos + 28);
  if (!r.holds(data, e.compressed_size)) return std::nullopt;
  return Extent{pos, data + e.compressed_size, index};
}

// Two entries sharing bytes would let one stored or deflated stream be read twice over: the
// container's entries must lie apart.
void mark_overlaps(const Reader& r, std::vector<Entry>& entries) {
  std::vector<Extent> extents;
  extents.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entries without an extent are left out. open_entry refuses them through its own checks.
    if (auto extent = extent_of(r, entries[i], i)) extents.push_back(*extent);
  }
  // Sorted by start, and `reach` keeps the extent reaching furthest. Any earlier extent
  // overlapping `x` ends no later than `reach`, so `reach` alone detects it. With A [0,100), B
  // [50,80) and C [90,120), B and C are both marked against A.
  std::sort(extents.begin(), extents.end(),
            [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  std::optional<Extent> reach;  // of the extents so far, the one that ends last
  for (const Extent& x : extents) {
    if (reach && x.begin < reach->end) {
      entries[x.entry].overlaps = reach->entry;
      // Each entry names a single partner. The first mark an entry got is kept.
      if (!entries[reach->entry].overlaps) entries[reach->entry].overlaps = x.entry;
    }
    if (!reach || x.end > reach->end) reach = x;
  }
}

}  // namespace

std::expected<Archive, std::string> Archive::open(std::span<const std::byte> bytes) {
  Reader r(bytes);
  auto dir = read_directory(r);
  if (!dir) return std::unexpected(dir.error());

  std::vector<Entry> entries;
  entries.reserve(dir->entries);
  std::unordered_map<std::string, std::size_t> by_name;
  by_name.reserve(dir->entries);
  std::uint64_t pos = dir->offset;
  // Cannot overflow: read_directory bounded `offset + size` by the directory's end.
  std::uint64_t stop = dir->offset + dir->size;
  for (std::uint64_t i = 0; i < dir->entries; ++i) {
    // The fixed part must lie inside both the buffer and the directory.
    if (!r.holds(pos, kCentralHeaderSize) || pos + kCentralHeaderSize > stop ||
        r.u32(pos) != kCentralHeaderSig) {
      return std::unexpected(fmt::format("entry {}: bad central directory record", i));
    }
    std::size_t name_len = r.u16(pos + 28);
    std::size_t extra_len = r.u16(pos + 30);
    std::size_t comment_len = r.u16(pos + 32);
    // At most 46 + 3 × 65535 bytes, computed in 64 bits.
    std::uint64_t record_len = kCentralHeaderSize + name_len + extra_len + comment_len;
    if (record_len > stop - pos) {
      return std::unexpected(
          fmt::format("entry {}: central directory record runs past its end", i));
    }
    Entry e;
    e.flags = r.u16(pos + 8);
    e.method = r.u16(pos + 10);
    e.crc32 = r.u32(pos + 16);
    e.compressed_size = r.u32(pos + 20);
    e.uncompressed_size = r.u32(pos + 24);
    e.local_header_offset = r.u32(pos + 42);
    // Kept so open_entry can compare the local header's name with these exact bytes.
    e.raw_name_offset = pos + kCentralHeaderSize;
    e.raw_name_size = static_cast<std::uint16_t>(name_len);
    auto raw_name = r.sub(pos + kCentralHeaderSize, name_len);
    // Runs before the local header offset is used anywhere, so Zip64 offsets are already in place.
    if (auto z = apply_zip64(r.sub(pos + kCentralHeaderSize + name_len, extra_len), e, i); !z) {
      return std::unexpected(z.error());
    }
    e.name = (e.flags & kFlagUtf8)
                 ? platform::lossy_utf8({reinterpret_cast<const char*>(raw_name.data()), name_len})
                 : cp437_to_utf8(raw_name);
    // A repeated name keeps the index of its first record. The later record overwrites the Entry
    // there, and the map already points to it.
    auto [it, fresh] = by_name.try_emplace(e.name, entries.size());
    if (fresh) {
      entries.push_back(std::move(e));
    } else {
      entries[it->second] = std::move(e);
    }
    pos += record_len;
  }
  // Runs after the loop so that only the surviving records are compared.
  mark_overlaps(r, entries);
  return Archive(bytes, std::move(entries));
}

std::expected<OpenEntry, std::string> Archive::open_entry(std::size_t index) const {
  // `index` must be below size(). It is not checked here.
  const Entry& e = entries_[index];
  if (e.flags & kFlagEncrypted) {
    return std::unexpected(fmt::format("entry {} is encrypted and no password was given", index));
  }
  Reader r(bytes_);
  std::uint64_t pos = e.local_header_offset;
  if (!r.holds(pos, kLocalHeaderSize) || r.u32(pos) != kLocalHeaderSig) {
    return std::unexpected(fmt::format("entry {}: bad local header", index));
  }
  const std::size_t local_name_size = r.u16(pos + 26);
  // Compares the raw bytes, not decoded names, so both encodings of a name must match exactly.
  if (local_name_size != e.raw_name_size || !r.holds(pos + kLocalHeaderSize, local_name_size) ||
      !std::ranges::equal(r.sub(pos + kLocalHeaderSize, local_name_size),
                          r.sub(e.raw_name_offset, e.raw_name_size))) {
    return std::unexpected(
        fmt::format("entry {}: its local header carries another name than its record", index));
  }
  // Uses the local header's extra length (+28), which may differ from the central one.
  std::uint64_t data = pos + kLocalHeaderSize + local_name_size + r.u16(pos + 28);
  if (!r.holds(data, e.compressed_size)) {
    return std::unexpected(fmt::format("entry {}: data runs past the end of the archive", index));
  }
  // Checked last, so a bad header or out-of-range data is reported before an overlap.
  if (e.overlaps) {
    return std::unexpected(fmt::format("entry {} overlaps entry {}", index, *e.overlaps));
  }
  return OpenEntry{&e, r.sub(data, e.compressed_size)};
}

// The content's three ways of being read, each giving its pieces and the CRC-32 of all of them.
struct ContentReader::State {
  State(const OpenEntry& open, std::optional<platform::MemoryLease> lease)
      : entry(*open.entry), data(open.data), buffer_lease(std::move(lease)) {}
  ~State() {
    // piecewise resets `stream` when inflateInit2 fails, so inflateEnd only ever sees an
    // initialised stream.
    if (stream) inflateEnd(&*stream);
  }

  // The check that ends every way: the pieces were read whole, their CRC-32 is the recorded one.
  std::expected<void, std::string> check_crc() const {
    if (crc == entry.crc32) return {};
    return std::unexpected(fmt::format("{}: CRC-32 mismatch (recorded {:08x}, computed {:08x})",
                                       entry.name, entry.crc32, crc));
  }

  std::expected<std::optional<std::span<const std::byte>>, std::string> stored();
  std::expected<std::optional<std::span<const std::byte>>, std::string> from_buffer();
  std::expected<std::optional<std::span<const std::byte>>, std::string> piecewise();
  std::expected<void, std::string> inflate_whole();
  void release_before(std::size_t end);

  const Entry& entry;
  std::span<const std::byte> data;
  std::optional<platform::MemoryLease> buffer_lease;
  std::uint32_t crc = 0;
  // Also serves as the offset of the next piece in `data` or the buffer.
  std::size_t at = 0;  // content bytes given: of `data`, of the buffer, or inflated
  bool done = false;
  // The first failure, returned again by every later next.
  std::optional<std::string> error;

  // Inflated whole: the buffer, the bytes in it, and where its memory was given back up to.
  struct Free {
    void operator()(std::byte* p) const { std::free(p); }
  };
  // Freed with free because inflate_whole allocates it with malloc.
  std::unique_ptr<std::byte, Free> buffer;
  std::size_t inflated = 0;
  // An address aligned to kReleaseStep; the pages below it, inside the buffer, were already given
  // back.
  std::uintptr_t released_to = 0;

  // Inflated a piece at a time.
  std::optional<z_stream> stream;
  // The output window, reused for every piece, so a piece stays valid only until the next call.
  std::unique_ptr<std::byte[]> window;
};

std::expected<std::optional<std::span<const std::byte>>, std::string>
ContentReader::State::stored() {
  if (done) return std::nullopt;
  // `at` never passes `data.size()`, so the subtraction cannot wrap.
  const auto piece = data.subspan(at, std::min(kPieceBytes, data.size() - at));
  at += piece.size();
  crc = libdeflate_crc32(crc, piece.data(), piece.size());
  // The CRC is checked on the call that reads the last piece, and a mismatch replaces that piece
  // with the error.
  if (at == data.size()) {
    done = true;
    if (auto checked = check_crc(); !checked) return std::unexpected(checked.error());
  }
  // An empty stored entry gives no piece, yet its CRC is still checked on the first call.
  if (piece.empty()) return std::nullopt;
  return piece;
}

std::expected<void, std::string> ContentReader::State::inflate_whole() {
  const std::uint64_t declared = entry.uncompressed_size;
  // `size + 1` must fit in size_t.
  if (declared > std::numeric_limits<std::size_t>::max() - 1) {
    return std::unexpected(
        fmt::format("{} declares {} bytes, too many to hold", entry.name, declared));
  }
  const auto size = static_cast<std::size_t>(declared);
  // malloc(0) may give null; one byte more keeps "empty" meaning "no memory".
  buffer.reset(static_cast<std::byte*>(std::malloc(size + 1)));
  if (!buffer) {
    return std::unexpected(fmt::format(
        "{} is too large to decode: not enough memory for its {} bytes", entry.name, declared));
  }
  // Written once front to back, then read once front to back and given back behind the reading.
  platform::prefer_huge_pages(buffer.get(), size + 1);
  // Rounded up to a 2 MiB boundary: the partial huge page at the buffer's start is never given
  // back. A buffer at 16 MiB + 256 starts with `released_to` at 18 MiB.
  released_to =
      (reinterpret_cast<std::uintptr_t>(buffer.get()) + kReleaseStep - 1) & ~(kReleaseStep - 1);
  std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)> inflater(
      libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
  if (!inflater) {
    return std::unexpected(
        fmt::format("{} is too large to decode: not enough memory to inflate it", entry.name));
  }
  // `inflated` receives the true size. Pieces stop there even if the stream ends before the
  // declared size.
  const auto result = libdeflate_deflate_decompress(inflater.get(), data.data(), data.size(),
                                                    buffer.get(), size, &inflated);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) {
    return std::unexpected(
        fmt::format("{} inflates to more than its declared {} bytes", entry.name, declared));
  }
  if (result != LIBDEFLATE_SUCCESS) {
    return std::unexpected(fmt::format("{}: invalid deflate data", entry.name));
  }
  // The pages past what it inflated to were never touched.
  buffer_lease->shrink_to(inflated);
  // One CRC over the whole buffer, so from_buffer never updates `crc` per piece.
  crc = libdeflate_crc32(0, buffer.get(), inflated);
  return check_crc();
}

// Gives back the whole huge pages of the buffer before `end`, which were read.
void ContentReader::State::release_before(std::size_t end) {
  // Rounded down to a boundary. With the buffer at 16 MiB + 256 and `end` at 5 MiB, `to` is 20
  // MiB. Then 18–20 MiB is released and the lease shrinks by 2 MiB.
  const std::uintptr_t to =
      (reinterpret_cast<std::uintptr_t>(buffer.get()) + end) & ~(kReleaseStep - 1);
  if (to <= released_to) return;
  platform::release_pages(reinterpret_cast<void*>(released_to), to - released_to);
  // The min keeps the lease from going below zero.
  buffer_lease->shrink_to(buffer_lease->bytes() -
                          std::min<std::uint64_t>(buffer_lease->bytes(), to - released_to));
  released_to = to;
}

std::expected<std::optional<std::span<const std::byte>>, std::string>
ContentReader::State::from_buffer() {
  if (!buffer) {
    if (auto whole = inflate_whole(); !whole) return std::unexpected(whole.error());
  }
  // The previous piece stops being valid when next is called, so everything before `at` can go.
  release_before(at);
  // The CRC was already checked in inflate_whole, so reaching the end only means no more pieces.
  if (at == inflated) return std::nullopt;
  const std::span<const std::byte> piece(buffer.get() + at, std::min(kPieceBytes, inflated - at));
  at += piece.size();
  return piece;
}

std::expected<std::optional<std::span<const std::byte>>, std::string>
ContentReader::State::piecewise() {
  if (!stream) {
    stream.emplace();
    // Negative window bits select raw deflate, as ZIP stores it, with no zlib header or trailer.
    if (inflateInit2(&*stream, -MAX_WBITS) != Z_OK) {
      stream.reset();
      return std::unexpected(
          fmt::format("{} is too large to decode: not enough memory to inflate it", entry.name));
    }
    window = std::make_unique_for_overwrite<std::byte[]>(kPieceBytes);
  }
  if (done) return std::nullopt;
  z_stream& z = *stream;
  const std::uint64_t declared = entry.uncompressed_size;
  // Room for one byte past the declared size, to see a stream that inflates beyond it.
  const std::uint64_t allowed = declared - at + 1;
  z.next_out = reinterpret_cast<Bytef*>(window.get());
  z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(kPieceBytes, allowed));
  int result = Z_OK;
  // Fills the window until it is full, the stream ends, or inflate fails.
  while (z.avail_out > 0 && result == Z_OK) {
    // The compressed bytes, as many at a time as zlib counts.
    if (z.avail_in == 0 && z.total_in < data.size()) {
      z.next_in = reinterpret_cast<const Bytef*>(data.data() + z.total_in);
      z.avail_in = static_cast<uInt>(
          std::min<std::uint64_t>(data.size() - z.total_in, std::numeric_limits<uInt>::max()));
    }
    result = inflate(&z, Z_NO_FLUSH);
    // No input left before the stream's end: it was cut short.
    if (result == Z_BUF_ERROR) result = Z_DATA_ERROR;
  }
  if (result == Z_MEM_ERROR) {
    return std::unexpected(
        fmt::format("{} is too large to decode: not enough memory to inflate it", entry.name));
  }
  if (result != Z_OK && result != Z_STREAM_END) {
    return std::unexpected(fmt::format("{}: invalid deflate data", entry.name));
  }
  const std::size_t produced =
      static_cast<std::size_t>(reinterpret_cast<std::byte*>(z.next_out) - window.get());
  // Equivalent to `at + produced > declared`.
  if (produced >= allowed) {
    return std::unexpected(
        fmt::format("{} inflates to more than its declared {} bytes", entry.name, declared));
  }
  at += produced;
  crc = libdeflate_crc32(crc, window.get(), produced);
  if (result == Z_STREAM_END) {
    done = true;
    if (auto checked = check_crc(); !checked) return std::unexpected(checked.error());
  }
  // A stream ending exactly at a window boundary produces nothing on its last call and gives no
  // piece.
  if (produced == 0) return std::nullopt;
  return std::span<const std::byte>(window.get(), produced);
}

ContentReader::ContentReader(const OpenEntry& open,
                             std::optional<platform::MemoryLease> buffer_lease)
    : state_(std::make_unique<State>(open, std::move(buffer_lease))) {}

ContentReader::~ContentReader() = default;

std::expected<std::optional<std::span<const std::byte>>, std::string> ContentReader::next() {
  State& s = *state_;
  // After a failure, nothing more is read.
  if (s.error) return std::unexpected(*s.error);
  const Entry& e = s.entry;
  std::expected<std::optional<std::span<const std::byte>>, std::string> piece;
  if (e.method == kStored) {
    piece = s.stored();
  } else if (e.method != kDeflated) {
    piece = std::unexpected(
        fmt::format("{}: compression method {} is not supported", e.name, e.method));
  } else if (e.uncompressed_size > s.data.size() * kMaxDeflateRatio + kDeflateSlack) {
    piece = std::unexpected(
        fmt::format("{} declares {} bytes, more than its {} compressed bytes can inflate to",
                    e.name, e.uncompressed_size, s.data.size()));
  } else {
    // The presence of a lease alone chooses between whole-buffer and piece-by-piece inflation.
    piece = s.buffer_lease ? s.from_buffer() : s.piecewise();
  }
  if (!piece) s.error = piece.error();
  return piece;
}

}  // namespace tessarovine::pbix::zip
