// The scaled template of the hostile files: the shape of the real template it stands for, grown by
// its tables alone, and compressed as such a file is.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lib/zip_archive.hpp"
#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/pbix/testing/scaled_template.hpp"
#include "tessarovine/pbix/testing/zip_writer.hpp"

namespace tessarovine::pbix {
namespace {

using testing::as_bytes;

TEST(ScaledTemplate, GrowsByItsTablesAloneAndCompressesAsTheRealOne) {
  const testing::ScaledTemplate once = testing::scaled_template(1);
  const testing::ScaledTemplate scaled = testing::scaled_template(100);
  for (const auto* t : {&once, &scaled}) {
    auto r = decode_pbix("Template (Tessarovine).pbit", as_bytes(t->zip));
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    const std::uint64_t times = t == &once ? 1 : 100;
    EXPECT_EQ(r->model.tables.size(), 6 * times);
    EXPECT_EQ(r->model.column_count(), 90 * times);
    EXPECT_EQ(r->model.relationships.size(), 4u);
    EXPECT_EQ(r->model.tables[1].name, "ASR_Rules_Audit_Mode");
    EXPECT_EQ(r->model.tables[1].columns.size(), 50u);
    EXPECT_EQ(r->parts[2], (Part{"DataModelSchema", t->schema_bytes, true}));
    const auto sections = r->report_layout.root().find("sections");
    ASSERT_TRUE(sections && !sections->elements().empty());
    EXPECT_EQ((*sections->elements().begin()).find("displayName")->as_string(), "ASR Rules");
  }
  // Both parts in UTF-16 LE without a byte-order mark, as Power BI writes them.
  auto archive = zip::Archive::open(as_bytes(once.zip));
  ASSERT_TRUE(archive.has_value());
  for (const std::size_t i : {std::size_t{2}, std::size_t{4}}) {
    auto open = archive->open_entry(i);
    ASSERT_TRUE(open.has_value());
    zip::ContentReader reader(*open, std::nullopt);
    const auto first = reader.next();
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((**first)[0], std::byte{'{'}) << i;
    EXPECT_EQ((**first)[1], std::byte{0}) << i;
  }
  // Repeated, the tables keep their text's ratio to the file's bytes: about 37.7, as the real
  // template's does grown to nine megabytes.
  const double ratio =
      static_cast<double>(scaled.schema_bytes) / static_cast<double>(scaled.zip.size());
  EXPECT_GT(ratio, 36.0);
  EXPECT_LT(ratio, 40.0);
}

}  // namespace
}  // namespace tessarovine::pbix
