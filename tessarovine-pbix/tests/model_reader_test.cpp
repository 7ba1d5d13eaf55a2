/*
 * Tests that model_from_schema turns a parsed JSON schema into a Model of tables, relationships
 * and a flat list of measures tagged with their table's name, taking a default wherever a key is
 * missing or of the wrong kind. Each test parses text with json::parse_document and then builds
 * the model, sometimes against a MemoryBudget and a cancel flag. A build that is refused or
 * stopped must leave nothing taken in the budget.
 */
#include "lib/model_reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tessarovine/platform/memory_budget.hpp"

namespace tessarovine::pbix {
namespace {

namespace json = platform::json;

// A parse failure is reported and yields the empty Model, so the test's comparison fails rather
// than the helper stopping.
Model model_of(std::string_view schema) {
  auto parsed = json::parse_document(schema);
  EXPECT_TRUE(parsed.has_value()) << schema;
  return parsed ? model_from_schema(parsed->root()).value() : Model{};
}

TEST(ModelFromSchema, TakesEachKeyOrItsDefault) {
  // Non-object entries such as 5, and tables whose keys have the wrong kind, still produce an
  // entry, built from defaults.
  Model model = model_of(R"({"model":{
    "tables":[
      5,
      {"name":3,"isHidden":"yes","columns":{"name":"x"},"measures":"m"},
      {"name":"T","isHidden":true,"lineageTag":"ignored",
       "columns":[{"name":"c","dataType":"int64","expression":null},{"name":"d","dataType":7},9],
       "measures":[{"name":"m1","expression":["A",1,null,"B",["C"]]},{"name":"m2","expression":{"x":1}},
                   {"expression":"1 + 1"},null]}],
    "relationships":[
      {"fromTable":"A","fromColumn":"a","toTable":"B","toColumn":"b"},
      {"isActive":"false"},
      3,
      {"fromTable":"C","isActive":false}]}})");

  Model expected;
  expected.tables = {
      Table{},
      Table{},
      Table{
          .name = "T", .columns = {{"c", "int64", true}, {"d", "", false}, {}}, .is_hidden = true},
  };
  // An array expression keeps only its string items, joined by newlines, so ["A",1,null,"B",["C"]]
  // becomes "A\nB". A non-string, non-array expression gives "".
  expected.measures = {
      {"m1", "T", "A\nB"},
      {"m2", "T", ""},
      {"", "T", "1 + 1"},
      {"", "T", ""},
  };
  // isActive is false only for a JSON false; the string "false" and a missing key both leave it
  // true.
  expected.relationships = {
      {"A", "a", "B", "b", true},
      {"", "", "", "", true},
      {"", "", "", "", true},
      {"C", "", "", "", false},
  };
  EXPECT_EQ(model, expected);
  // Column counts are summed over all tables: 0 + 0 + 3.
  EXPECT_EQ(model.column_count(), 3u);
}

TEST(ModelFromSchema, TablesSharingANameKeepTheirOwnColumnsAndMeasures) {
  Model model = model_of(R"({"model":{"tables":[
    {"name":"Dup","columns":[{"name":"a"}],"measures":[{"name":"m1","expression":"1"}]},
    {"name":"Dup","columns":[{"name":"b"},{"name":"c"}],"measures":[{"name":"m2","expression":"2"}]}
  ]}})");
  ASSERT_EQ(model.tables.size(), 2u);
  EXPECT_EQ(model.tables[0].columns.size(), 1u);
  EXPECT_EQ(model.tables[1].columns.size(), 2u);
  // Measures keep their table order even when two tables share a name.
  EXPECT_EQ(model.measures, (std::vector<Measure>{{"m1", "Dup", "1"}, {"m2", "Dup", "2"}}));
  EXPECT_EQ(model.column_count(), 3u);
}

TEST(ModelFromSchema, RootOrModelOfAnotherKindGivesTheEmptyModel) {
  // A non-object root, a non-object "model", a missing "model" key, or "tables" that is not an
  // array each give the empty Model.
  for (const char* schema : {R"([])", R"("model")", R"({"model":[{"tables":[]}]})",
                             R"({"tables":[{"name":"T"}]})", R"({"model":{"tables":{}}})"}) {
    EXPECT_EQ(model_of(schema), Model{}) << schema;
  }
}

// A model of many columns, each of them two bytes of schema, is counted as it is made: within a
// budget it keeps its bytes taken; past one it stops and gives them all back.
TEST(ModelFromSchema, CountsItsMemoryAgainstTheBudget) {
  std::string schema = R"({"model":{"tables":[{"name":"T","columns":[{})";
  for (int i = 1; i < 100'000; ++i) schema += ",{}";
  schema += "]}]}}";
  auto parsed = json::parse_document(schema);
  ASSERT_TRUE(parsed.has_value());
  // Only the column storage is counted here. Other pieces also draw on the budget, so a budget of
  // exactly this size must refuse.
  const std::uint64_t columns_bytes = 100'000 * sizeof(Column);

  platform::MemoryBudget small(columns_bytes);
  const auto refused = model_from_schema(parsed->root(), &small);
  ASSERT_FALSE(refused.has_value());
  EXPECT_GT(refused.error().wanted, columns_bytes);
  // The refusal reports the whole budget as room, and after the refusal nothing stays taken.
  EXPECT_EQ(refused.error().room, columns_bytes);
  EXPECT_EQ(small.taken(), 0u);

  platform::MemoryBudget ample(std::uint64_t{1} << 30);
  const auto model = model_from_schema(parsed->root(), &ample);
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->column_count(), 100'000u);
  EXPECT_GE(ample.taken(), columns_bytes);
  // Overhead beyond the columns is allowed, but it stays under four times their size.
  EXPECT_LT(ample.taken(), 4 * columns_bytes);
}

// A set cancel flag stops the model before its next piece, and nothing of it stays taken; an
// unset one changes nothing.
TEST(ModelFromSchema, CancelStopsTheModelBeforeItsNextPiece) {
  std::string schema = R"({"model":{"tables":[{"name":"T","columns":[{})";
  for (int i = 1; i < 1000; ++i) schema += ",{}";
  schema += "]}]}}";
  auto parsed = json::parse_document(schema);
  ASSERT_TRUE(parsed.has_value());
  platform::MemoryBudget budget(std::uint64_t{1} << 30);
  // The flag is already set, so the build stops at once. Reusing the same budget afterwards shows
  // that the stopped run gave back everything it took.
  const std::atomic<bool> cancel{true};
  EXPECT_FALSE(model_from_schema(parsed->root(), &budget, &cancel).has_value());
  EXPECT_EQ(budget.taken(), 0u);
  const std::atomic<bool> go_on{false};
  const auto model = model_from_schema(parsed->root(), &budget, &go_on);
  ASSERT_TRUE(model.has_value());
  EXPECT_EQ(model->column_count(), 1000u);
}

}  // namespace
}  // namespace tessarovine::pbix
