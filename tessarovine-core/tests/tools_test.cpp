/*
 * Checks the tool catalogue and its JSON. tool_catalogue returns a fresh vector of six Tool
 * records in a fixed order, and tier_name gives each ToolTier its hyphenated text. tool_json and
 * catalogue_json turn one tool or a list into compact JSON that the platform parser reads back.
 * The JSON tests depend on tier_name, because each object's tier member carries that text.
 */
#include "tessarovine/core/tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tessarovine/platform/json.hpp"

namespace tessarovine::core {
namespace {

using ::testing::ElementsAre;

// Collects the ids in catalogue order, so ElementsAre checks both which tools are present and
// their order.
std::vector<std::string> ids_of(const std::vector<Tool>& tools) {
  std::vector<std::string> ids;
  for (const auto& tool : tools) ids.push_back(tool.id);
  return ids;
}

TEST(ToolCatalogue, ListsTheSixToolsInRailOrder) {
  const auto tools = tool_catalogue();
  EXPECT_THAT(ids_of(tools),
              ElementsAre("pbix-audit", "dax", "m", "sql", "pdf-read", "estate-cost"));
  std::vector<ToolTier> tiers;
  for (const auto& tool : tools) tiers.push_back(tool.tier);
  EXPECT_THAT(tiers,
              ElementsAre(ToolTier::OnDeviceDecode, ToolTier::FreeOffline, ToolTier::FreeOffline,
                          ToolTier::FreeOffline, ToolTier::ApiTools, ToolTier::ApiTools));
  // The capacity must equal the size, so the returned vector carries no spare room.
  EXPECT_EQ(tools.capacity(), 6u);
}

TEST(ToolCatalogue, OnlyTheAuditAndTheDaxFormatterAreImplemented) {
  std::vector<std::string> implemented;
  for (const auto& tool : tool_catalogue()) {
    if (tool.implemented) implemented.push_back(tool.id);
    // Each ApiTools tool is checked on its own and its id is streamed into the failure, so any
    // that claims to be implemented is named.
    if (tool.tier == ToolTier::ApiTools) {
      EXPECT_FALSE(tool.implemented) << tool.id;
    }
  }
  EXPECT_THAT(implemented, ElementsAre("pbix-audit", "dax"));
}

TEST(ToolCatalogue, TextsAreThoseOfTheRail) {
  const auto tools = tool_catalogue();
  EXPECT_EQ(tools[0].label, "Model Audit");
  // Only the length and one word of the audit's blurb are pinned: 126 bytes, containing
  // "analysed".
  EXPECT_EQ(tools[0].blurb.size(), 126u);
  EXPECT_NE(tools[0].blurb.find("analysed"), std::string::npos);
  EXPECT_EQ(tools[2].label, "Power Query (M) Formatter");
  EXPECT_EQ(tools[5].label, "Data-Estate Cost Review");
  EXPECT_EQ(tools[5].blurb, "Review your data-estate spend.");
}

TEST(ToolCatalogue, EveryCallGivesAnEqualListThatSharesNothing) {
  auto first = tool_catalogue();
  const auto second = tool_catalogue();
  // The contents are equal but the string buffers differ, so each call builds its own strings. The
  // edits to first below must therefore leave second, and a third call, untouched.
  EXPECT_EQ(first, second);
  EXPECT_NE(first[0].blurb.data(), second[0].blurb.data());
  first[0].label = "changed";
  first.pop_back();
  EXPECT_EQ(second[0].label, "Model Audit");
  EXPECT_EQ(second.size(), 6u);
  EXPECT_EQ(tool_catalogue(), second);
}

TEST(ToolCatalogue, TierNamesAreDistinctHyphenatedWords) {
  EXPECT_EQ(tier_name(ToolTier::FreeOffline), "free-offline");
  EXPECT_EQ(tier_name(ToolTier::OnDeviceDecode), "on-device-decode");
  EXPECT_EQ(tier_name(ToolTier::ApiTools), "api-tools");  // the page script groups by this name
}

TEST(ToolCatalogue, ToolJsonHasItsFiveMembersInOrder) {
  const auto tools = tool_catalogue();
  // Members come in the order id, label, blurb, tier, implemented. tier is the tier_name text and
  // implemented is a JSON boolean.
  EXPECT_EQ(tool_json(tools[1]), R"({"id":"dax","label":"DAX Formatter",)"
                                 R"("blurb":"Format DAX offline. Nothing leaves your machine.",)"
                                 R"("tier":"free-offline","implemented":true})");
  EXPECT_EQ(
      tool_json(tools[2]),
      R"({"id":"m","label":"Power Query (M) Formatter","blurb":"Format M offline. Coming soon.",)"
      R"("tier":"free-offline","implemented":false})");
}

TEST(ToolCatalogue, CatalogueJsonIsACompactArrayThatReadsBack) {
  const auto tools = tool_catalogue();
  const std::string text = catalogue_json(tools);
  EXPECT_TRUE(
      text.starts_with(R"([{"id":"pbix-audit","label":"Model Audit","blurb":"Open a .pbix)"));
  EXPECT_TRUE(text.ends_with(R"("tier":"api-tools","implemented":false}])"));
  // There is no newline anywhere, because the array and its objects are written without
  // pretty-printing.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 0);

  const auto parsed = platform::json::parse(text);
  // ASSERT stops the test on a parse failure, because the loop below dereferences parsed.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  ASSERT_EQ(parsed->as_array().size(), tools.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& object = (*parsed).as_array()[i];
    EXPECT_EQ(object.find("id")->as_string(), tools[i].id);
    EXPECT_EQ(object.find("blurb")->as_string(), tools[i].blurb);
    EXPECT_EQ(object.find("tier")->as_string(), tier_name(tools[i].tier));
    EXPECT_EQ(object.find("implemented")->as_bool(), tools[i].implemented);
  }
  // An empty list gives an empty JSON array, not an empty string.
  EXPECT_EQ(catalogue_json({}), "[]");
}

TEST(ToolCatalogue, TextsAreEscapedAsJsonStrings) {
  // Tool::make accepts any combination, here an implemented ApiTools tool, so this escaping check
  // does not depend on the catalogue.
  const auto tool = Tool::make("x", "say \"hi\"\\", "line\nbreak\x01", ToolTier::ApiTools, true);
  EXPECT_EQ(tool_json(tool), R"({"id":"x","label":"say \"hi\"\\","blurb":"line\nbreak\u0001",)"
                             R"("tier":"api-tools","implemented":true})");
}

}  // namespace
}  // namespace tessarovine::core
