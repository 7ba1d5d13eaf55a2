/*
 * Writes a ZIP file front to back under a temporary name. Each add call works out the entry's
 * CRC-32 and sizes. begin_entry then checks the 32-bit limits, records the entry with its header
 * offset and writes its local header, and the entry's content follows directly. offset_ is
 * advanced only by write and is the running file position, which becomes each header offset and
 * then the central directory's offset. finish appends one central directory record per entry, in
 * entries_ order, then the end record, closes the file and renames it onto the real path.
 */
#include "zip_writer.hpp"

#include <fmt/format.h>
#include <libdeflate.h>

#include <algorithm>
#include <limits>

namespace tessarovine::bench {
namespace {

constexpr std::uint16_t kVersionNeeded = 20;  // 2.0: deflate
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01, the earliest DOS date
// The largest value a 32-bit size or offset field can hold; anything above it would need Zip64,
// which is not written.
constexpr std::uint64_t kZip32Limit = std::numeric_limits<std::uint32_t>::max();
// Chunk size of the streamed add_stored: each fill call gets at most 1 MiB.
constexpr std::size_t kChunk = 1 << 20;

// Little-endian fields, as every number in a ZIP file is written.
class Record {
 public:
  Record& u16(std::uint64_t value) { return put(value, 2); }
  Record& u32(std::uint64_t value) { return put(value, 4); }
  Record& text(std::string_view text) {
    for (const char c : text) bytes_.push_back(static_cast<std::byte>(c));
    return *this;
  }
  [[nodiscard]] std::span<const std::byte> bytes() const { return bytes_; }

 private:
  // Appends the low `size` bytes of value, lowest first: u16(0x1234) appends 0x34 then 0x12. Any
  // higher bits are dropped.
  Record& put(std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<std::byte>(value >> (8 * i)));
    return *this;
  }
  std::vector<std::byte> bytes_;
};

// Passing an earlier result as `crc` continues the checksum over the next bytes, so CRCs chained
// chunk by chunk equal the CRC of the whole; 0 starts a new one.
std::uint32_t crc32_of(std::span<const std::byte> bytes, std::uint32_t crc = 0) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

std::string io_text(const platform::IoError& error) { return platform::to_string(error); }

}  // namespace

std::expected<ZipWriter, std::string> ZipWriter::create(std::filesystem::path path) {
  std::filesystem::path temporary = path;
  // Truncating drops anything an earlier interrupted run left under the temporary name.
  temporary += ".partial";
  auto file = platform::Env::system().open_write_truncate(temporary);
  if (!file) {
    return std::unexpected(
        fmt::format("cannot create {}: {}", temporary.string(), file.error().to_string()));
  }
  return ZipWriter(std::move(path), std::move(temporary), std::move(*file));
}

std::expected<void, std::string> ZipWriter::write(std::span<const std::byte> bytes) {
  if (auto written = platform::write_all(*file_, bytes); !written) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", temporary_.string(), io_text(written.error())));
  }
  // Advanced only after the whole span is written, so it stays equal to the file's length and
  // serves as the next header or directory offset.
  offset_ += bytes.size();
  return {};
}

std::expected<void, std::string> ZipWriter::begin_entry(ZipEntry entry) {
  // Checked before any byte is written. offset_ is where this header will start, and finish stores
  // it in a 32-bit field.
  if (entry.size > kZip32Limit || entry.stored_size > kZip32Limit || offset_ > kZip32Limit) {
    return std::unexpected(
        fmt::format("{} does not fit a ZIP file without Zip64 (4 GiB at most)", entry.name));
  }
  entry.header_offset = offset_;
  Record header;
  header.u32(0x04034b50)
      .u16(kVersionNeeded)
      .u16(0)
      .u16(entry.deflated ? kDeflated : kStored)
      .u16(0)
      .u16(kDosDate)
      .u32(entry.crc32)
      .u32(entry.stored_size)
      .u32(entry.size)
      .u16(entry.name.size())
      .u16(0)
      .text(entry.name);
  // Kept for finish, which repeats these fields in the central directory.
  entries_.push_back(std::move(entry));
  return write(header.bytes());
}

std::expected<void, std::string> ZipWriter::add_deflated(std::string_view name,
                                                         std::span<const std::byte> content) {
  // Level 6, the usual default of ZIP writers.
  std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
      libdeflate_alloc_compressor(6), &libdeflate_free_compressor);
  if (!compressor) return std::unexpected("cannot allocate a deflate compressor");
  // Sized to libdeflate's bound for this input length; compress returns 0 when the output does not
  // fit.
  std::vector<std::byte> deflated(
      libdeflate_deflate_compress_bound(compressor.get(), content.size()));
  const std::size_t length = libdeflate_deflate_compress(
      compressor.get(), content.data(), content.size(), deflated.data(), deflated.size());
  if (length == 0) return std::unexpected(fmt::format("cannot deflate {}", name));
  deflated.resize(length);
  // size is the original length and stored_size the compressed one. The CRC covers the
  // uncompressed content, and begin_entry replaces the header offset of 0.
  ZipEntry entry{std::string(name), content.size(), length, true, crc32_of(content), 0};
  if (auto begun = begin_entry(std::move(entry)); !begun) return begun;
  return write(deflated);
}

std::expected<void, std::string> ZipWriter::add_stored(std::string_view name,
                                                       std::span<const std::byte> content) {
  ZipEntry entry{std::string(name), content.size(), content.size(), false, crc32_of(content), 0};
  if (auto begun = begin_entry(std::move(entry)); !begun) return begun;
  return write(content);
}

std::expected<void, std::string> ZipWriter::add_stored(std::string_view name, std::uint64_t size,
                                                       const Fill& fill) {
  std::vector<std::byte> buffer(kChunk);
  // Fills the chunk that starts at `done`: a full kChunk except for the last, so 2.5 MiB gives
  // chunks of 1, 1 and 0.5 MiB. With size 0 neither loop runs and the entry is empty with CRC 0.
  const auto chunk_at = [&](std::uint64_t done) {
    const std::span<std::byte> chunk(buffer.data(), std::min<std::uint64_t>(kChunk, size - done));
    fill(done, chunk);
    return chunk;
  };
  std::uint32_t crc = 0;
  // This first pass is only for the CRC, because the local header comes before the content and
  // must carry it. fill has to give the same bytes again in the second pass, or the header's CRC
  // will not match the data.
  for (std::uint64_t done = 0; done < size; done += kChunk) crc = crc32_of(chunk_at(done), crc);
  if (auto begun = begin_entry({std::string(name), size, size, false, crc, 0}); !begun) {
    return begun;
  }
  for (std::uint64_t done = 0; done < size; done += kChunk) {
    if (auto written = write(chunk_at(done)); !written) return written;
  }
  return {};
}

std::expected<void, std::string> ZipWriter::finish() {
  // The directory starts where the last entry's content ended.
  const std::uint64_t directory_offset = offset_;
  Record directory;
  for (const ZipEntry& entry : entries_) {
    directory.u32(0x02014b50)
        .u16(kVersionNeeded)
        .u16(kVersionNeeded)
        .u16(0)
        .u16(entry.deflated ? kDeflated : kStored)
        .u16(0)
        .u16(kDosDate)
        .u32(entry.crc32)
        .u32(entry.stored_size)
        .u32(entry.size)
        .u16(entry.name.size())
        .u16(0)  // extra field
        .u16(0)  // comment
        .u16(0)  // disk
        .u16(0)  // internal attributes
        .u32(0)  // external attributes
        .u32(entry.header_offset)
        .text(entry.name);
  }
  const std::uint64_t directory_size = directory.bytes().size();
  // The end record holds the entry count in 16 bits and the directory's size and offset in 32
  // bits.
  if (directory_offset + directory_size > kZip32Limit || entries_.size() > 0xFFFF) {
    return std::unexpected("the file does not fit a ZIP file without Zip64");
  }
  directory.u32(0x06054b50)
      .u16(0)
      .u16(0)
      .u16(entries_.size())
      .u16(entries_.size())
      .u32(directory_size)
      .u32(directory_offset)
      .u16(0);
  if (auto written = write(directory.bytes()); !written) return written;
  // Closing comes before the rename, so a failed close leaves nothing at path_.
  if (auto closed = file_->close(); !closed) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", temporary_.string(), closed.error().to_string()));
  }
  if (auto renamed = platform::Env::system().rename(temporary_, path_); !renamed) {
    return std::unexpected(fmt::format("cannot rename {} to {}: {}", temporary_.string(),
                                       path_.string(), renamed.error().to_string()));
  }
  return {};
}

}  // namespace tessarovine::bench
