// The paths handed to the page come back as the bytes they had, whatever their display text.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "page_paths.hpp"

namespace tessarovine::shell {
namespace {

namespace fs = std::filesystem;

TEST(PagePaths, TextHandedOutGivesTheLastPathHandedOutUnderIt) {
  PagePaths paths;
  const fs::path ff = "/m/Q\xff/M.pbix";
  const fs::path fe = "/m/Q\xfe/M.pbix";
  const std::string replaced = "/m/Q\xEF\xBF\xBD/M.pbix";

  EXPECT_EQ(paths.hand_out(ff), replaced);
  EXPECT_EQ(paths.resolve(replaced), ff);
  // Two paths that show as one text: the later one wins.
  EXPECT_EQ(paths.hand_out(fe), replaced);
  EXPECT_EQ(paths.resolve(replaced), fe);
  // So does a path whose bytes are that very text.
  EXPECT_EQ(paths.hand_out(replaced), replaced);
  EXPECT_EQ(paths.resolve(replaced), fs::path(replaced));
  // A text never handed out names its own path.
  EXPECT_EQ(paths.resolve("/m/other.pbix"), fs::path("/m/other.pbix"));
}

TEST(PagePaths, OnlyTheMostRecentTextsAreRemembered) {
  PagePaths paths;
  const auto nth = [](std::size_t n) { return fs::path("/m/" + std::to_string(n) + "\xff.pbix"); };
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= PagePaths::kRemembered; ++n) texts.push_back(paths.hand_out(nth(n)));
  EXPECT_EQ(paths.resolve(texts.front()), fs::path(texts.front()));
  EXPECT_EQ(paths.resolve(texts[1]), nth(1));
  EXPECT_EQ(paths.resolve(texts.back()), nth(PagePaths::kRemembered));
}

}  // namespace
}  // namespace tessarovine::shell
