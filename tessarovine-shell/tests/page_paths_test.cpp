// The paths handed to the page come back as the bytes they had, whatever their display text, or
// are refused when the text stood for more than one of them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "page_paths.hpp"

namespace tessarovine::shell {
namespace {

namespace fs = std::filesystem;
using Handing = PagePaths::Handing;

constexpr Handing kEveryHanding[] = {Handing::DialogAnswer, Handing::Drop, Handing::Drag};

std::string handed(PagePaths& paths, const fs::path& path, Handing handing) {
  return paths.hand_out({&path, 1}, handing).at(0);
}

std::string refusal(std::string_view text) {
  return fmt::format(
      "{} stands for more than one of the files you chose: their names differ only in characters "
      "that cannot be shown. Rename the one you want, or its folder, and choose it again.",
      text);
}

TEST(PagePaths, TextHandedOutGivesTheLastPathHandedOutUnderIt) {
  for (const Handing handing : kEveryHanding) {
    PagePaths paths;
    const fs::path ff = "/m/Q\xff/M.pbix";
    const fs::path fe = "/m/Q\xfe/M.pbix";
    const std::string replaced = "/m/Q\xEF\xBF\xBD/M.pbix";

    EXPECT_EQ(handed(paths, ff, handing), replaced);
    EXPECT_EQ(paths.resolve(replaced), ff);
    // Two paths that show as one text, handed out one after the other: the later one wins.
    EXPECT_EQ(handed(paths, fe, handing), replaced);
    EXPECT_EQ(paths.resolve(replaced), fe);
    // So does a path whose bytes are that very text.
    EXPECT_EQ(handed(paths, replaced, handing), replaced);
    EXPECT_EQ(paths.resolve(replaced), fs::path(replaced));
    // A text never handed out names its own path.
    EXPECT_EQ(paths.resolve("/m/other.pbix"), fs::path("/m/other.pbix"));
  }
}

TEST(PagePaths, OnlyTheMostRecentTextsOfEarlierAnswersAndDropsAreRemembered) {
  for (const Handing handing : {Handing::DialogAnswer, Handing::Drop}) {
    PagePaths paths;
    const auto nth = [](std::size_t n) {
      return fs::path("/m/" + std::to_string(n) + "\xff.pbix");
    };
    std::vector<std::string> texts;
    // The latest one, and kRemembered before it.
    for (std::size_t n = 0; n <= PagePaths::kRemembered + 1; ++n) {
      texts.push_back(handed(paths, nth(n), handing));
    }
    EXPECT_EQ(paths.resolve(texts.front()), fs::path(texts.front()));
    EXPECT_EQ(paths.resolve(texts[1]), nth(1));
    EXPECT_EQ(paths.resolve(texts.back()), nth(PagePaths::kRemembered + 1));
  }
}

TEST(PagePaths, TextThatStandsForTwoPathsOfOneHandingIsRefused) {
  const std::string cafe = "/m/Caf\xEF\xBF\xBD.pbix";
  const std::vector<std::vector<fs::path>> collisions = {
      {"/m/Caf\xE9.pbix", "/m/Caf\xE8.pbix"},
      {"/m/Caf\xE9.pbix", "/m/a.pbix", "/m/Caf\xE9.pbix", "/m/Caf\xE8.pbix"},
      // A file whose name holds the replacement character shows as the same text.
      {fs::path(cafe), "/m/Caf\xE9.pbix"},
  };
  for (const Handing handing : kEveryHanding) {
    for (const auto& handing_paths : collisions) {
      PagePaths paths;
      const auto texts = paths.hand_out(handing_paths, handing);
      ASSERT_EQ(texts.size(), handing_paths.size());
      EXPECT_EQ(texts.front(), cafe);
      const auto resolved = paths.resolve(cafe);
      ASSERT_FALSE(resolved.has_value()) << resolved->native();
      EXPECT_EQ(resolved.error().message, refusal(cafe));
    }
    // The same path twice is one file, not two.
    PagePaths paths;
    const std::vector<fs::path> twice{"/m/Caf\xE9.pbix", "/m/Caf\xE9.pbix"};
    EXPECT_THAT(paths.hand_out(twice, handing), ::testing::ElementsAre(cafe, cafe));
    EXPECT_EQ(paths.resolve(cafe), twice[0]);
  }
}

TEST(PagePaths, LatestHandingOfATextDecidesAcrossDialogDropAndDrag) {
  PagePaths paths;
  const std::string text = "/m/M\xEF\xBF\xBD.pbix";
  const auto variant = [](char byte) { return fs::path(std::string("/m/M") + byte + ".pbix"); };
  const std::vector<fs::path> clash{variant('\xf1'), variant('\xf2')};

  EXPECT_EQ(handed(paths, variant('\xf0'), Handing::Drop), text);
  EXPECT_EQ(paths.resolve(text), variant('\xf0'));
  EXPECT_EQ(handed(paths, variant('\xe0'), Handing::DialogAnswer), text);
  EXPECT_EQ(paths.resolve(text), variant('\xe0'));
  EXPECT_EQ(handed(paths, variant('\xd0'), Handing::Drag), text);
  EXPECT_EQ(paths.resolve(text), variant('\xd0'));
  (void)paths.hand_out(clash, Handing::Drop);
  EXPECT_FALSE(paths.resolve(text).has_value());
  EXPECT_EQ(handed(paths, variant('\xe1'), Handing::DialogAnswer), text);
  EXPECT_EQ(paths.resolve(text), variant('\xe1'));
}

TEST(PagePaths, LatestDialogAnswerAndLatestDropAreNeverForgotten) {
  PagePaths paths;
  const auto nth = [](std::string_view kind, std::size_t n) {
    return fs::path(fmt::format("/m/{}/{}\xff.pbix", kind, n));
  };
  constexpr std::size_t kMany = 4 * PagePaths::kRemembered;
  const std::string answer = handed(paths, nth("answer", 0), Handing::DialogAnswer);
  std::vector<fs::path> dropped;
  for (std::size_t n = 0; n < kMany; ++n) dropped.push_back(nth("drop", n));
  const auto drop_texts = paths.hand_out(dropped, Handing::Drop);
  for (std::size_t n = 0; n < kMany; ++n) (void)handed(paths, nth("drag", n), Handing::Drag);

  EXPECT_EQ(paths.resolve(answer), nth("answer", 0));
  EXPECT_EQ(paths.resolve(drop_texts.front()), dropped.front());
  EXPECT_EQ(paths.resolve(drop_texts.back()), dropped.back());
}

}  // namespace
}  // namespace tessarovine::shell
