// An entry's content read a piece at a time: stored, inflated whole into a buffer the budget
// holds, or inflated a piece at a time. The ways give the same bytes and the same errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/zip_archive.hpp"
#include "tessarovine/pbix/testing/zip_writer.hpp"
#include "tessarovine/platform/memory_budget.hpp"

namespace tessarovine::pbix {
namespace {

using testing::as_bytes;
using testing::kStored;
using testing::ZipWriter;

enum class Way { Stored, Whole, Piecewise };

// Text of about `size` bytes that deflates to a fifth of it or so.
std::string text_of(std::size_t size) {
  std::mt19937 random(3);
  std::string text;
  text.reserve(size + 16);
  while (text.size() < size) text += "{\"k" + std::to_string(random() % 5000) + "\":true},";
  return text;
}

struct Read {
  std::string bytes;
  std::optional<std::string> error;
  std::size_t largest_piece = 0;
  std::uint64_t least_held = UINT64_MAX;  // by the buffer's lease, between two pieces
};

// Reads the archive's first entry whole, a piece at a time.
Read read_first(const std::string& zip, Way way, platform::MemoryBudget& budget) {
  auto archive = zip::Archive::open(as_bytes(zip));
  EXPECT_TRUE(archive.has_value());
  auto open = archive->open_entry(0);
  EXPECT_TRUE(open.has_value());
  std::optional<platform::MemoryLease> lease;
  if (way == Way::Whole) lease = *budget.lease(open->entry->uncompressed_size);
  zip::ContentReader reader(*open, std::move(lease));
  Read read;
  for (;;) {
    auto piece = reader.next();
    read.least_held = std::min(read.least_held, budget.taken());
    if (!piece) {
      read.error = piece.error();
      return read;
    }
    if (!*piece) return read;
    read.largest_piece = std::max(read.largest_piece, (*piece)->size());
    read.bytes.append(reinterpret_cast<const char*>((*piece)->data()), (*piece)->size());
  }
}

// Pieces come at most kPieceBytes at a time, and together they are the content; a buffer gives
// back its memory behind the reading, all but what lies outside its whole huge pages.
TEST(ZipContent, EveryWayGivesTheWholeContentInPieces) {
  const std::string text = text_of(std::size_t{9} << 20);
  for (const Way way : {Way::Stored, Way::Whole, Way::Piecewise}) {
    ZipWriter z;
    z.add("Report/Layout", text, way == Way::Stored ? kStored : testing::kDeflated);
    platform::MemoryBudget budget(std::uint64_t{1} << 30);
    const Read read = read_first(z.finish(), way, budget);
    ASSERT_FALSE(read.error.has_value()) << *read.error;
    EXPECT_TRUE(read.bytes == text) << static_cast<int>(way);
    EXPECT_EQ(read.largest_piece, zip::ContentReader::kPieceBytes) << static_cast<int>(way);
    if (way == Way::Whole) {
      EXPECT_LT(read.least_held, std::uint64_t{4} << 20);
    }
    EXPECT_EQ(budget.taken(), 0u) << static_cast<int>(way);
  }
}

struct Damage {
  const char* what;
  std::string zip;
  const char* error;
};

// What cannot be read ends the reading with the same text whether it is inflated whole or a piece
// at a time.
TEST(ZipContent, BothWaysOfInflatingRefuseWhatCannotBeReadAlike) {
  const std::string text = text_of(std::size_t{1} << 20);
  const auto zip_with = [&](auto change) {
    ZipWriter z;
    const std::size_t record = z.add("Report/Layout", text);
    change(z, record);
    return z.finish();
  };
  std::string broken = zip_with([](ZipWriter&, std::size_t) {});
  // The stream's first bytes, after the local header and the name: no block begins so.
  for (std::size_t i = 0; i < 8; ++i) broken[30 + 13 + i] = '\xFF';
  const std::vector<Damage> cases = {
      {"a CRC-32 that is not the content's",
       zip_with([](ZipWriter& z, std::size_t r) { z.damage_crc(r); }),
       "Report/Layout: CRC-32 mismatch"},
      {"a stream that inflates past its declared size",
       zip_with([&](ZipWriter& z, std::size_t r) { z.declare_size(r, text.size() - 1); }),
       "Report/Layout inflates to more than its declared"},
      {"a size no stream of its bytes could inflate to",
       zip_with([](ZipWriter& z, std::size_t r) { z.declare_size(r, std::uint64_t{1} << 40); }),
       "more than its"},
      {"data that is not deflate", broken, "Report/Layout: invalid deflate data"},
  };
  for (const Damage& c : cases) {
    std::optional<std::string> errors[2];
    for (const Way way : {Way::Whole, Way::Piecewise}) {
      platform::MemoryBudget budget(std::uint64_t{1} << 42);
      const Read read = read_first(c.zip, way, budget);
      ASSERT_TRUE(read.error.has_value()) << c.what;
      EXPECT_NE(read.error->find(c.error), std::string::npos) << c.what << ": " << *read.error;
      errors[way == Way::Whole ? 0 : 1] = read.error;
    }
    EXPECT_EQ(errors[0], errors[1]) << c.what;
  }
}

}  // namespace
}  // namespace tessarovine::pbix
