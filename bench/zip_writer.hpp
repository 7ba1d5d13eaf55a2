// A ZIP writer for the synthetic benchmark files: entries stored or deflated (libdeflate), one
// after the other, then the central directory. Enough for files below 4 GiB (no Zip64); every
// entry carries the same fixed time, so the same contents give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/platform/env.hpp"

namespace tessarovine::bench {

// One entry as written: its name, its size, its size in the file and its method.
struct ZipEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t stored_size = 0;
  bool deflated = false;
  std::uint32_t crc32 = 0;
  std::uint64_t header_offset = 0;
};

class ZipWriter {
 public:
  // Fills the chunk of an entry's content that starts at `offset`, the same way at every call.
  using Fill = std::function<void(std::uint64_t offset, std::span<std::byte> chunk)>;

  // Writes to `path`; nothing is there until finish() has succeeded (the file is written under
  // a temporary name and renamed).
  [[nodiscard]] static std::expected<ZipWriter, std::string> create(std::filesystem::path path);

  [[nodiscard]] std::expected<void, std::string> add_deflated(std::string_view name,
                                                              std::span<const std::byte> content);
  [[nodiscard]] std::expected<void, std::string> add_stored(std::string_view name,
                                                            std::span<const std::byte> content);
  // A stored entry of `size` bytes that is never held in memory whole: `fill` makes it chunk by
  // chunk, twice (once for its CRC-32, which the entry's header holds, once to write it).
  [[nodiscard]] std::expected<void, std::string> add_stored(std::string_view name,
                                                            std::uint64_t size, const Fill& fill);
  // Writes the central directory and puts the file in place.
  [[nodiscard]] std::expected<void, std::string> finish();

  [[nodiscard]] const std::vector<ZipEntry>& entries() const { return entries_; }
  [[nodiscard]] std::uint64_t size() const { return offset_; }

 private:
  ZipWriter(std::filesystem::path path, std::filesystem::path temporary,
            std::unique_ptr<platform::File> file)
      : path_(std::move(path)), temporary_(std::move(temporary)), file_(std::move(file)) {}

  std::expected<void, std::string> begin_entry(ZipEntry entry);
  std::expected<void, std::string> write(std::span<const std::byte> bytes);

  std::filesystem::path path_;
  std::filesystem::path temporary_;
  std::unique_ptr<platform::File> file_;
  std::vector<ZipEntry> entries_;
  std::uint64_t offset_ = 0;
};

}  // namespace tessarovine::bench
