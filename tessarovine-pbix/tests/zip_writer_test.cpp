// The test ZIP writer's streamed entries: an entry made by a Fill must give the bytes the same
// entry held would give, since the benchmark file and the decoder's fixtures share the writer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/pbix/testing/zip_writer.hpp"

namespace tessarovine::pbix {
namespace {

using ::testing::ElementsAre;
using testing::kFillChunk;
using testing::kStored;
using testing::ZipWriter;

// Two and a half chunks, each byte made from its offset.
constexpr std::uint64_t kSize = 2 * kFillChunk + kFillChunk / 2;
char byte_at(std::uint64_t offset) { return static_cast<char>((offset * 31) >> 3); }

std::string held_bytes() {
  std::string bytes(kSize, '\0');
  for (std::uint64_t i = 0; i < kSize; ++i) bytes[i] = byte_at(i);
  return bytes;
}

struct Filling {
  std::vector<std::uint64_t> offsets;  // where each call began
  testing::Fill fill() {
    return [this](std::uint64_t offset, std::span<std::byte> chunk) {
      offsets.push_back(offset);
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = std::byte(byte_at(offset + i));
    };
  }
};

TEST(ZipWriter, AFilledEntryGivesTheBytesOfTheSameEntryHeld) {
  ZipWriter held;
  held.add("Version", "1");
  held.add("DataModel", held_bytes(), kStored);
  held.add("Report/Layout", "{}");
  Filling filling;
  ZipWriter filled;
  filled.add("Version", "1");
  const std::size_t model = filled.add_stored("DataModel", kSize, filling.fill());
  filled.add("Report/Layout", "{}");
  EXPECT_THAT(filling.offsets, ElementsAre(0, kFillChunk, 2 * kFillChunk));  // for its CRC-32

  EXPECT_EQ(filled.records()[model].crc32, held.records()[1].crc32);
  EXPECT_EQ(filled.data_offset(2), held.data_offset(2));
  EXPECT_EQ(filled.finish(), held.finish());
  std::string streamed;
  std::size_t largest = 0;
  ASSERT_TRUE(filled.finish([&](std::string_view bytes) -> std::expected<void, std::string> {
    streamed += bytes;
    largest = std::max(largest, bytes.size());
    return {};
  }));
  EXPECT_EQ(streamed, held.finish());
  EXPECT_EQ(largest, kFillChunk);  // the entry was never held whole
}

TEST(ZipWriter, TheSinksFirstFailureEndsTheWriting) {
  Filling filling;
  ZipWriter z;
  z.add_stored("DataModel", kSize, filling.fill());
  filling.offsets.clear();
  int calls = 0;
  const auto written = z.finish([&](std::string_view) -> std::expected<void, std::string> {
    if (++calls == 2) return std::unexpected("disk full");
    return {};
  });
  EXPECT_EQ(written, std::unexpected(std::string("disk full")));
  EXPECT_EQ(calls, 2);  // the local header, then the first chunk
  EXPECT_THAT(filling.offsets, ElementsAre(0));
}

TEST(Utf16Units, PairsBytesInTheirOrderAndDropsAnOddLastByte) {
  const std::string bytes = "\x01\x02\x03\x04\x05";
  EXPECT_EQ(testing::utf16le_units(testing::as_bytes(bytes)),
            (std::vector<std::uint16_t>{0x0201, 0x0403}));
  EXPECT_EQ(testing::utf16be_units(testing::as_bytes(bytes)),
            (std::vector<std::uint16_t>{0x0102, 0x0304}));
  EXPECT_TRUE(testing::utf16le_units(testing::as_bytes("\x7f")).empty());
}

}  // namespace
}  // namespace tessarovine::pbix
