/*
 * Checks the embedded page assets against their sources in the test data: each one decompresses
 * back to its file, lookups by path accept the root, a query or a fragment, corrupt bodies and
 * wrong sizes fail, and content types follow the file extension.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/test_page.hpp"
#include "tessarovine/shell/assets.hpp"

namespace tessarovine::shell {
namespace {

// A file that cannot be opened reads as empty, so a missing source shows up as a mismatch.
std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(TESSAROVINE_TEST_DATA) + "/page" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Assets, EveryEmbeddedFileDecompressesToItsSource) {
  const AssetTable table = testing::page_assets();
  std::vector<std::string> paths;
  for (const auto& file : table) {
    paths.emplace_back(file.path);
    const auto body = decompress_asset(file);
    ASSERT_TRUE(body.has_value()) << file.path;
    EXPECT_EQ(*body, read_source(std::string(file.path))) << file.path;
    EXPECT_LT(file.compressed.size(), file.size) << file.path;
  }
  // The table holds exactly these three files, in this order.
  EXPECT_THAT(paths, ::testing::ElementsAre("/assets/page.css", "/assets/page.js", "/index.html"));
}

TEST(Assets, RootQueryAndFragmentFindTheFile) {
  const AssetTable table = testing::page_assets();
  for (const char* path : {"/", "/index.html", "/index.html?x=1", "/index.html#top"}) {
    const auto file = find_asset(table, path);
    ASSERT_TRUE(file.has_value()) << path;
    EXPECT_EQ(file->path, "/index.html");
  }
  EXPECT_FALSE(find_asset(table, "/missing.js").has_value());
  // Lookup is case-sensitive and needs the leading slash.
  EXPECT_FALSE(find_asset(table, "/INDEX.HTML").has_value());
  EXPECT_FALSE(find_asset(table, "index.html").has_value());
}

TEST(Assets, CorruptOrMissizedDataIsAnError) {
  const auto good = *find_asset(testing::page_assets(), "/index.html");
  const std::vector<std::uint8_t> garbage{0xff, 0x00, 0x13, 0x37};
  EXPECT_FALSE(decompress_asset(EmbeddedFile{"/x.html", garbage, 10}).has_value());
  EmbeddedFile wrong_size = good;
  // A declared size one byte over or one byte under the real one is reported as corrupt, naming
  // the file.
  wrong_size.size = good.size + 1;
  EXPECT_EQ(decompress_asset(wrong_size).error().message, "embedded file /index.html is corrupt");
  wrong_size.size = good.size - 1;
  EXPECT_FALSE(decompress_asset(wrong_size).has_value());
}

TEST(Assets, ContentTypeFollowsTheExtensionInAnyCase) {
  // Only the extension of the last path segment counts, in any case: a dot in a directory name or
  // an unknown final extension such as zst gives application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-1a2B3c4D.js", "text/javascript"},
      {"/assets/index-1a2B3c4D.CSS", "text/css"},
      {"/icon.PNG", "image/png"},
      {"/mark.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/README", "application/octet-stream"},
      {"/dir.v2/README", "application/octet-stream"},
      {"/archive.tar.zst", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace tessarovine::shell
