/*
 * Builds ZIP archives in memory for tests, byte by byte, so that sizes, CRCs, flags, offsets and
 * Zip64 records can be set or damaged on purpose. Each add call appends a local header and its
 * data to `pieces_` and keeps a `Record` in `records_`. A piece is either held bytes or a `Filled`
 * range that is regenerated from a callback whenever the archive is written. `finish` streams the
 * pieces in order, then the central directory that `directory` builds from the records. The
 * records can be changed until then, so the central directory may disagree with the local headers.
 * `deflate_repeat` hand-writes one dynamic deflate block that expands a few bytes into a very
 * long, highly repetitive text.
 */
#include "tessarovine/pbix/testing/zip_writer.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>

namespace tessarovine::pbix::testing {
namespace {

// Used both as a 32-bit mask and as the all-ones value a header field takes when its real value is
// moved to the Zip64 extra field.
constexpr std::uint64_t kSaturated32 = 0xFFFFFFFF;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01

// Writes the low 16 bits of `v` low byte first and drops the rest; put32 and put64 are built from
// it, so every multi-byte field comes out little-endian.
void put16(std::string& out, std::uint64_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, v & kSaturated32);
  put32(out, v >> 32);
}

// Any byte of 0x80 or above makes a name non-ASCII, and the add methods then set `kFlagUtf8` on
// it.
bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Compresses at libdeflate level 6 into a buffer of the compressor's worst-case bound, then
// shrinks the buffer to the length the compressor reports.
std::string deflate(std::string_view data) {
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(6), &libdeflate_free_compressor);
  if (!compressor) throw std::bad_alloc();
  std::string out(libdeflate_deflate_compress_bound(compressor.get(), data.size()), '\0');
  out.resize(libdeflate_deflate_compress(compressor.get(), data.data(), data.size(), out.data(),
                                         out.size()));
  return out;
}

// Deflate's bits, least significant first within each byte.
class BitWriter {
 public:
  // Fixed-width header fields and a distance's extra bits go out least significant bit first,
  // unlike Huffman codes.
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  // A Huffman code goes out from its most significant bit.
  void code(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i-- > 0;) bit((code >> i) & 1);
  }
  // Flushes a partly filled last byte with its unused high bits left zero, then hands the whole
  // stream out by moving it.
  std::string take() {
    if (used_ > 0) out_ += static_cast<char>(pending_);
    return std::move(out_);
  }

 private:
  // Each bit is packed above the bits already pending; at eight bits the byte is emitted and the
  // packing starts again at bit 0.
  void bit(unsigned b) {
    pending_ |= b << used_;
    if (++used_ == 8) {
      out_ += static_cast<char>(pending_);
      pending_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  unsigned pending_ = 0;
  unsigned used_ = 0;
};

// Canonical codes from code lengths (RFC 1951, 3.2.2).
std::vector<std::uint32_t> canonical_codes(const std::vector<unsigned>& lengths) {
  // Counts how many symbols have each length; lengths must be below 16 or the index runs past the
  // array.
  std::array<std::uint32_t, 16> count{};
  for (unsigned l : lengths) ++count[l];
  // Unused symbols have length 0 and must not take part in the code's layout.
  count[0] = 0;
  std::array<std::uint32_t, 16> next{};
  std::uint32_t code = 0;
  // The first code of each length follows the codes of all shorter lengths, doubled. For lengths
  // {1, 2, 2}, next[1] is 0 and next[2] is 2, so the three symbols get 0, 10 and 11.
  for (unsigned bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    // Symbols of the same length take consecutive codes in symbol order; symbols of length 0 keep
    // code 0 and are never written.
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

// Distance code of a distance of 1 to 32768, with its extra bits.
struct DistanceCode {
  // Index into the 30 deflate distance codes.
  unsigned code;
  unsigned extra_bits;
  std::uint32_t extra;
};
// Walks the codes in order: codes 0 to 3 cover one distance each, and each later pair doubles the
// span, with `extra` bits choosing the exact distance. For example, 5 gives code 4, base 5, one
// extra bit of value 0, and 32768 gives code 29, base 24577, 13 extra bits of value 8191.
DistanceCode distance_code(std::uint32_t distance) {
  for (unsigned c = 0; c < 30; ++c) {
    const unsigned extra = c < 4 ? 0 : (c - 2) / 2;
    const std::uint32_t base = c < 4 ? c + 1 : ((2u + (c & 1)) << extra) + 1;
    if (distance < base + (1u << extra)) return {c, extra, distance - base};
  }
  throw std::invalid_argument("a deflate distance is at most 32768");
}

using Taken = std::expected<void, std::string>;

// A record in Zip64 mode asks for version 45 to extract; any other record asks for 20.
std::uint16_t version_needed(const ZipWriter::Record& r) { return r.zip64 ? 45 : 20; }

// The fields that a local header and a central record share, in their order: from the version
// needed to extract to the extra field's length.
void put_shared_fields(std::string& out, const ZipWriter::Record& r, std::uint64_t csize,
                       std::uint64_t usize, std::size_t extra_size) {
  // The time is always 0 and the date is always the fixed `kDosDate`, so the same inputs give the
  // same archive bytes.
  put16(out, version_needed(r));
  put16(out, r.flags);
  put16(out, r.method);
  put16(out, 0);  // time
  put16(out, kDosDate);
  put32(out, r.crc32);
  put32(out, csize);
  put32(out, usize);
  put16(out, r.name.size());
  put16(out, extra_size);
}

// Makes the `size` bytes of `fill` one chunk at a time in one buffer and hands each to `take`;
// stops at its first failure.
template <class Take>
Taken each_chunk(std::uint64_t size, const Fill& fill, const Take& take) {
  // One buffer of at most `kFillChunk` bytes is reused for every chunk, so memory stays bounded
  // whatever `size` is; a size of 0 makes an empty buffer and no call to `fill`.
  std::vector<std::byte> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(kFillChunk, size)));
  // The last chunk is shorter when `size` is not a multiple of `kFillChunk`.
  for (std::uint64_t done = 0; done < size; done += kFillChunk) {
    const std::span<std::byte> chunk(buffer.data(),
                                     std::min<std::uint64_t>(kFillChunk, size - done));
    // `fill` gets the chunk's offset within the whole range, so it must produce the same bytes at
    // the same offset on every call.
    fill(done, chunk);
    if (auto taken = take(std::span<const std::byte>(chunk)); !taken) return taken;
  }
  return {};
}

// Symbol 256 ends a deflate block, and symbol 285 is the length code for a 258-byte match with no
// extra bits.
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kLength258 = 285;
// The number of literal/length symbols that deflate_repeat always sends, 0 to 285.
constexpr unsigned kLiteralCodes = 286;
constexpr std::uint64_t kMaxMatch = 258;

}  // namespace

// The record's offset is the byte count of everything appended so far. Its Zip64 mode follows the
// writer's mode at this moment, so `use_zip64` affects only headers written after it. Returns the
// record's index, which other methods take.
std::size_t ZipWriter::write_header(Record record) {
  record.local_offset = entries_size_;
  record.zip64 = zip64_;
  std::string local_extra;
  // In Zip64 mode the local extra field carries the uncompressed size first and then the
  // compressed size, and the header's 32-bit size fields are saturated.
  if (record.zip64) {
    put16(local_extra, kZip64ExtraId);
    put16(local_extra, 16);
    put64(local_extra, record.uncompressed_size);
    put64(local_extra, record.compressed_size);
  }
  // The caller's own extra bytes follow any Zip64 field.
  local_extra += record.extra;
  std::string header;
  put32(header, 0x04034b50);
  put_shared_fields(header, record, record.zip64 ? kSaturated32 : record.compressed_size,
                    record.zip64 ? kSaturated32 : record.uncompressed_size, local_extra.size());
  header += record.name;
  header += local_extra;
  // The header is appended now, but the record stays in `records_`, so a later `declare_size` or
  // `damage_crc` changes only the central record, or both copies where it patches the local bytes
  // too.
  append(header);
  records_.push_back(std::move(record));
  return records_.size() - 1;
}

// The compressed size is taken from the bytes as given, and the data follows its header directly.
std::size_t ZipWriter::write_entry(Record record, std::string_view data) {
  record.compressed_size = data.size();
  const std::size_t written = write_header(std::move(record));
  append(data);
  return written;
}

// Appends to the last piece when it holds bytes and starts a new one only after a `Filled` piece,
// so held pieces and `Filled` pieces alternate.
void ZipWriter::append(std::string_view bytes) {
  if (pieces_.empty() || !std::holds_alternative<std::string>(pieces_.back())) {
    pieces_.emplace_back(std::string());
  }
  std::get<std::string>(pieces_.back()) += bytes;
  entries_size_ += bytes.size();
}

// Scans the pieces, adding their sizes, to find the piece and the place within it that hold
// `offset`.
std::pair<std::size_t, std::size_t> ZipWriter::locate(std::uint64_t offset) const {
  std::uint64_t start = 0;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    const auto* held = std::get_if<std::string>(&pieces_[i]);
    const std::uint64_t size = held ? held->size() : std::get<Filled>(pieces_[i]).size;
    if (offset < start + size) {
      // Bytes of a `Filled` piece are not held anywhere, so an offset inside one is refused like
      // an offset past the end.
      if (!held) break;
      return {i, static_cast<std::size_t>(offset - start)};
    }
    start += size;
  }
  throw std::out_of_range("ZipWriter: no held byte at that offset");
}

// Sets the UTF-8 flag only for a name with a non-ASCII byte; the test of names decoded without a
// flag goes around this through `RawEntry`.
std::size_t ZipWriter::add(std::string_view name, std::string_view data, std::uint16_t method) {
  return add(RawEntry{.name = name,
                      .data = data,
                      .method = method,
                      .flags = is_ascii(name) ? std::uint16_t{0} : kFlagUtf8});
}

// The CRC and uncompressed size always describe `entry.data` as given, whatever the method.
std::size_t ZipWriter::add(const RawEntry& entry) {
  Record record{.name = std::string(entry.name),
                .extra = std::string(entry.extra),
                .method = entry.method,
                .flags = entry.flags,
                .crc32 = crc32(entry.data),
                .uncompressed_size = entry.data.size()};
  // Only `kDeflated` compresses. Any other method number, such as 12 in the tests, stores the
  // bytes unchanged under that number.
  if (entry.method == kDeflated) return write_entry(std::move(record), deflate(entry.data));
  return write_entry(std::move(record), entry.data);
}

// The stream, size and CRC are written as given and never checked against each other, so a caller
// can declare any of them.
std::size_t ZipWriter::add_deflated(std::string_view name, std::string_view stream,
                                    std::uint64_t size, std::uint32_t crc32) {
  Record record{.name = std::string(name),
                .method = kDeflated,
                .flags = is_ascii(name) ? std::uint16_t{0} : kFlagUtf8,
                .crc32 = crc32,
                .uncompressed_size = size};
  return write_entry(std::move(record), stream);
}

// The data is produced twice: once here for the CRC, and again by every `finish`. A `fill` that
// changes its output between calls gives an archive whose CRC does not match its data.
std::size_t ZipWriter::add_stored(std::string_view name, std::uint64_t size, Fill fill) {
  std::uint32_t crc = 0;
  (void)each_chunk(size, fill, [&](std::span<const std::byte> chunk) -> Taken {
    crc = libdeflate_crc32(crc, chunk.data(), chunk.size());
    return {};
  });
  const std::size_t written =
      write_header(Record{.name = std::string(name),
                          .method = kStored,
                          .flags = is_ascii(name) ? std::uint16_t{0} : kFlagUtf8,
                          .crc32 = crc,
                          .compressed_size = size,
                          .uncompressed_size = size});
  // The bytes are counted in `entries_size_` but not held, so later offsets and the directory's
  // offset still come out right.
  pieces_.emplace_back(Filled{size, std::move(fill)});
  entries_size_ += size;
  return written;
}

// The copy keeps the shared record's local offset, sizes and CRC, so two central records point at
// one local header, which keeps its first name. Only the UTF-8 bit is recomputed for the new name.
std::size_t ZipWriter::add_record_sharing(std::string_view name, std::size_t shared) {
  Record record = records_.at(shared);
  record.name = std::string(name);
  record.flags =
      static_cast<std::uint16_t>((record.flags & ~kFlagUtf8) | (is_ascii(name) ? 0 : kFlagUtf8));
  records_.push_back(std::move(record));
  return records_.size() - 1;
}

// Adds a central record only: no local header or data is written, and `local_offset` can point
// anywhere.
std::size_t ZipWriter::add_record_at(std::uint64_t local_offset, std::string_view name,
                                     std::string_view data) {
  records_.push_back(Record{.name = std::string(name),
                            .method = kStored,
                            .flags = is_ascii(name) ? std::uint16_t{0} : kFlagUtf8,
                            .crc32 = crc32(data),
                            .compressed_size = data.size(),
                            .uncompressed_size = data.size(),
                            .local_offset = local_offset});
  return records_.size() - 1;
}

// The header's fixed part is 30 bytes, the name length is at byte 26 and the extra length at byte
// 28. Reading both lengths from the local bytes also covers a Zip64 extra field.
std::uint64_t ZipWriter::data_offset(std::size_t record) const {
  const Record& r = records_.at(record);
  const auto u16 = [&](std::uint64_t at) {
    const auto byte = [&](std::uint64_t offset) {
      const auto [piece, place] = locate(offset);
      return static_cast<unsigned char>(std::get<std::string>(pieces_[piece])[place]);
    };
    return byte(at) | byte(at + 1) << 8;
  };
  // For a plain record named "a" with no extra field, the data starts 31 bytes after its header.
  return r.local_offset + 30 + u16(r.local_offset + 26) + u16(r.local_offset + 28);
}

// Builds a one-entry archive and cuts it after the entry's data, which leaves a local header and
// data with no central directory or end record.
std::string stored_local_entry(std::string_view name, std::string_view data) {
  ZipWriter z;
  z.add(RawEntry{.name = name, .data = data, .method = kStored});
  const std::string archive = z.finish();
  return archive.substr(0, z.data_offset(0) + data.size());
}

// Changes only the central record; the local header keeps the size it was written with.
void ZipWriter::declare_size(std::size_t record, std::uint64_t size) {
  records_.at(record).uncompressed_size = size;
}

// Flips the low byte of the CRC in both the central record and the local header, so the two still
// agree and only the data check fails.
void ZipWriter::damage_crc(std::size_t record) {
  Record& r = records_.at(record);
  r.crc32 ^= 0xFF;
  // The local CRC starts 14 bytes into the header, after the signature and five 16-bit fields;
  // little-endian order puts the low byte there.
  const auto [piece, place] = locate(r.local_offset + 14);
  char& byte = std::get<std::string>(pieces_[piece])[place];
  byte = static_cast<char>(byte ^ 0xFF);
}

// Writes one central record per entry in `records_` order, then, in Zip64 mode, a Zip64 end record
// and its locator, then the ordinary end record.
std::string ZipWriter::directory() const {
  std::string out;  // the central directory and the end records, after the entries
  // The directory follows all the entries, including `Filled` bytes.
  const std::uint64_t directory_offset = entries_size_;
  for (const Record& r : records_) {
    // The fields that do not fit 32 bits, or all three in Zip64 mode, move to the Zip64 extra
    // field, in this fixed order.
    std::string extra;
    std::vector<std::uint64_t> moved;
    const auto field = [&](std::uint64_t value) -> std::uint64_t {
      // A value of exactly 0xFFFFFFFF is moved as well, since that value in the fixed field means
      // "see the extra field". A 5 GiB declared size on a plain record thus gets a 12-byte Zip64
      // extra field holding that size alone.
      if (!r.zip64 && value < kSaturated32) return value;
      moved.push_back(value);
      return kSaturated32;
    };
    const std::uint64_t usize = field(r.uncompressed_size);
    const std::uint64_t csize = field(r.compressed_size);
    const std::uint64_t offset = field(r.local_offset);
    if (!moved.empty()) {
      put16(extra, kZip64ExtraId);
      // The extra field's length counts 8 bytes per moved value; the id and length fields are not
      // included.
      put16(extra, 8 * moved.size());
      for (std::uint64_t v : moved) put64(extra, v);
    }
    extra += r.extra;
    put32(out, 0x02014b50);
    put16(out, version_needed(r));  // made by
    put_shared_fields(out, r, csize, usize, extra.size());
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, offset);
    out += r.name;
    out += extra;
  }
  // The directory's size is measured before any end record is appended.
  const std::uint64_t directory_size = out.size();
  const std::uint64_t count = records_.size();
  if (zip64_) {
    // The locator points at the Zip64 end record, which starts right after the central records.
    const std::uint64_t record_offset = directory_offset + out.size();
    put32(out, 0x06064b50);
    // 44 is the length of the rest of the Zip64 end record: two 16-bit, two 32-bit and four 64-bit
    // fields.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // In Zip64 mode the counts, size and offset are saturated so that a reader must use the Zip64
  // end record. Otherwise `count` is cut to its low 16 bits.
  put16(out, zip64_ ? 0xFFFF : count);
  put16(out, zip64_ ? 0xFFFF : count);
  put32(out, zip64_ ? kSaturated32 : directory_size);
  put32(out, zip64_ ? kSaturated32 : directory_offset);
  put16(out, 0);
  return out;
}

// Sends the pieces in order and regenerates each `Filled` piece through `fill`, then the
// directory; the first sink failure ends the write and is returned.
std::expected<void, std::string> ZipWriter::finish(const Sink& sink) const {
  const auto hand_on = [&](std::span<const std::byte> chunk) {
    return sink({reinterpret_cast<const char*>(chunk.data()), chunk.size()});
  };
  for (const Piece& piece : pieces_) {
    Taken taken;
    if (const auto* held = std::get_if<std::string>(&piece)) {
      taken = sink(*held);
    } else {
      const Filled& filled = std::get<Filled>(piece);
      // The bytes go to `sink` one chunk at a time, so no `Filled` piece is ever held whole.
      taken = each_chunk(filled.size, filled.fill, hand_on);
    }
    if (!taken) return taken;
  }
  return sink(directory());
}

// Can be called more than once; since it is const, each call rebuilds the directory from the
// records as they are at that call.
std::string ZipWriter::finish() const {
  std::string archive;
  // The reserve covers the entries only; the directory adds a little more growth at the end.
  archive.reserve(entries_size_);
  (void)finish([&](std::string_view bytes) -> std::expected<void, std::string> {
    archive += bytes;
    return {};
  });
  return archive;
}

// One dynamic block: the literals written out, every repetition of `unit` after the first as
// matches of 258 bytes at the unit's distance, the remainder as literals. The match's length
// code takes one bit and its distance code one bit; the other symbols share the rest of a
// complete code.
RepeatStream deflate_repeat(std::string_view head, std::string_view unit, std::uint64_t count,
                            std::string_view tail) {
  // A match can reach back at most 32768 bytes, so a longer unit cannot be copied from its
  // previous repetition.
  if (unit.size() > 32768) throw std::invalid_argument("deflate_repeat: unit over 32 KiB");
  // An empty unit is treated as no repetition at all.
  if (unit.empty()) count = 0;
  // The first copy of the unit is sent as literals, and each later copy is copied back from the
  // one before it. For a one-byte unit and `count` 1000 that leaves 999 bytes: 3 matches cover 774
  // of them and 225 follow as literals.
  const std::uint64_t repeated = count > 0 ? unit.size() * (count - 1) : 0;
  const std::uint64_t matches = repeated / kMaxMatch;
  // The leftover continues the unit from where the matches stopped, so the text stays periodic
  // across the boundary.
  std::string literal_tail;  // the repetition's remainder, then `tail`
  for (std::uint64_t i = 0; i < repeated % kMaxMatch; ++i)
    literal_tail += unit[(matches * kMaxMatch + i) % unit.size()];
  literal_tail += tail;
  const std::string first_unit = count > 0 ? std::string(unit) : std::string();

  std::vector<unsigned> literal_lengths(kLiteralCodes, 0);
  std::vector<unsigned> others;  // symbols beside the match's length code
  std::array<bool, 256> used{};
  // Only bytes that actually occur get a literal code.
  for (std::string_view part : {head, std::string_view(first_unit), std::string_view(literal_tail)})
    for (char c : part) used[static_cast<unsigned char>(c)] = true;
  for (unsigned s = 0; s < 256; ++s)
    if (used[s]) others.push_back(s);
  others.push_back(kEndOfBlock);
  // Length code 285 takes the one-bit code, so each 258-byte match costs 2 bits plus the
  // distance's extra bits.
  literal_lengths[kLength258] = 1;
  // A complete code over the other half: 2^d - n symbols one bit shorter than the rest.
  const std::size_t n = others.size();
  // With n other symbols and d = bit_width(n - 1), 2^d - n of them get d bits and the rest d + 1,
  // which fills exactly the half left by code 285. For 4 symbols all get 3 bits; for 5, three get
  // 3 and two get 4. End-of-block alone gets 1 bit.
  const unsigned d = n == 1 ? 0 : static_cast<unsigned>(std::bit_width(n - 1));
  const std::size_t shorter = n == 1 ? 1 : (std::size_t{1} << d) - n;
  // The tallest case is 256 literals plus end-of-block, which gives 10 bits, within deflate's
  // 15-bit limit.
  for (std::size_t i = 0; i < n; ++i)
    literal_lengths[others[i]] = i < shorter ? d + (n == 1) : d + 1;

  // The unit's length is the match distance, since each copy repeats the copy before it.
  const DistanceCode distance =
      distance_code(static_cast<std::uint32_t>(unit.empty() ? 1 : unit.size()));
  // A second distance code of one bit is declared only to make the distance code complete; it is
  // never used.
  const unsigned other_distance = distance.code == 0 ? 1 : 0;
  // The table runs up to the higher of the two codes, and the codes in between get length 0 and
  // are never sent.
  std::vector<unsigned> distance_lengths(std::max(distance.code, other_distance) + 1, 0);
  distance_lengths[distance.code] = 1;
  distance_lengths[other_distance] = 1;

  // The code lengths drive both the header and the data, so any change to the lengths changes the
  // codes too.
  const auto literal_codes = canonical_codes(literal_lengths);
  const auto distance_codes = canonical_codes(distance_lengths);

  BitWriter w;
  w.bits(1, 1);  // final block
  w.bits(2, 2);  // dynamic Huffman codes
  // HLIT, HDIST and HCLEN each carry a count minus its minimum: 286 - 257, table size - 1, and 19
  // - 4.
  w.bits(kLiteralCodes - 257, 5);
  w.bits(static_cast<std::uint32_t>(distance_lengths.size() - 1), 5);
  // All 19 code-length lengths are sent, in the fixed deflate order.
  w.bits(19 - 4, 4);
  // Code lengths 0 to 15 each get a 4-bit code (the code is the length itself); 16 to 18 unused.
  constexpr std::array<unsigned, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
  // Sixteen symbols of 4 bits form a complete canonical code in which each symbol's code equals
  // the symbol itself.
  for (unsigned symbol : kOrder) w.bits(symbol < 16 ? 4 : 0, 3);
  // Each length is sent as its 4-bit code-length code, highest bit first. The 286 literal lengths
  // come first, then the distance lengths, with no run-length symbols.
  for (unsigned l : literal_lengths) w.code(l, 4);
  for (unsigned l : distance_lengths) w.code(l, 4);

  const auto literals = [&](std::string_view text) {
    for (char c : text) {
      const auto s = static_cast<unsigned char>(c);
      w.code(literal_codes[s], literal_lengths[s]);
    }
  };
  literals(head);
  literals(first_unit);
  // Each match is a length of 258, its distance code and the distance's extra bits.
  for (std::uint64_t i = 0; i < matches; ++i) {
    w.code(literal_codes[kLength258], 1);
    w.code(distance_codes[distance.code], 1);
    w.bits(distance.extra, distance.extra_bits);
  }
  literals(literal_tail);
  // The end-of-block code closes the only block, which the header marked final.
  w.code(literal_codes[kEndOfBlock], literal_lengths[kEndOfBlock]);

  RepeatStream result;
  result.stream = w.take();
  // The declared size counts every copy of the unit, including the first copy written as literals.
  result.size = head.size() + unit.size() * count + tail.size();
  std::uint32_t crc = libdeflate_crc32(0, head.data(), head.size());
  if (count > 0) {
    std::string block;
    // The CRC is computed over a block of whole units of at least 64 KiB. For unit "0," that is
    // 32768 units per call, so the full text is never built.
    const std::uint64_t per_block =
        std::max<std::uint64_t>(1, (std::size_t{1} << 16) / unit.size());
    for (std::uint64_t i = 0; i < std::min(per_block, count); ++i) block += unit;
    std::uint64_t left = count;
    // A last, partial pass uses a prefix of the same block, which holds the same bytes as the
    // units it stands for.
    while (left > 0) {
      const std::uint64_t take = std::min(left, per_block);
      crc = libdeflate_crc32(crc, block.data(), take * unit.size());
      left -= take;
    }
  }
  result.crc32 = libdeflate_crc32(crc, tail.data(), tail.size());
  return result;
}

namespace {
// Writes each 16-bit unit as two bytes, low byte first when `little` is true, and adds no
// byte-order mark.
template <bool little>
std::string utf16(std::u16string_view text) {
  std::string out;
  for (char16_t u : text) {
    const auto low = static_cast<char>(u & 0xFF);
    const auto high = static_cast<char>(u >> 8);
    out += little ? low : high;
    out += little ? high : low;
  }
  return out;
}

// Reads the bytes two at a time in the given order.
template <bool little>
std::vector<std::uint16_t> units(std::span<const std::byte> bytes) {
  // An odd last byte is dropped.
  std::vector<std::uint16_t> out(bytes.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char first = p[2 * i], second = p[2 * i + 1];
    out[i] = static_cast<std::uint16_t>(little ? first | second << 8 : first << 8 | second);
  }
  return out;
}
}  // namespace

// A standard CRC-32 started from 0, the same value the ZIP headers carry.
std::uint32_t crc32(std::string_view data) { return libdeflate_crc32(0, data.data(), data.size()); }

std::string utf16le(std::u16string_view text) { return utf16<true>(text); }
std::string utf16be(std::u16string_view text) { return utf16<false>(text); }

std::vector<std::uint16_t> utf16le_units(std::span<const std::byte> bytes) {
  return units<true>(bytes);
}
std::vector<std::uint16_t> utf16be_units(std::span<const std::byte> bytes) {
  return units<false>(bytes);
}

}  // namespace tessarovine::pbix::testing
