/*
 * Builds synthetic Power BI JSON text from one caller-seeded SyntheticRandom: a compact report
 * layout of sections holding visual containers, and an indented model schema of tables and
 * relationships. The generators take their random draws in a fixed order of calls, so reordering
 * or adding a draw anywhere changes every later value. Both entry points grow their content until
 * a running size estimate reaches the target, then wrap it in fixed top-level members. Much of
 * each visual's settings is first built as a Value tree and then stored as its compact text inside
 * a string member, as the layout format keeps it.
 */
#include "synthetic_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "synthetic_random.hpp"
#include "tessarovine/platform/json.hpp"

namespace tessarovine::bench {
namespace {

namespace json = platform::json;
using json::Array;
using json::Object;
using json::Value;

// Naming the number type picks the int64 or the double Value, so members such as "Version" come
// out as 2 while positions such as 300.5 come out as reals.
Value integer(std::int64_t value) { return Value(value); }
Value real(double value) { return Value(value); }

// Used for the final layout text, for the JSON-in-string members, and to measure each section's
// share of the layout's size.
std::string compact(const Value& value) {
  std::string out;
  json::append_compact(out, value);
  return out;
}

// The characters `value` takes in an indented document as an element of an array `depth` levels
// down: its own indented text, two blanks a level on each of its lines, and the comma and line
// break before the next element.
std::size_t indented_size(const Value& value, std::size_t depth) {
  // Traced: a value whose pretty text is 20 characters with 2 line breaks counts as 3 lines, so at
  // depth 3 it takes 20 + 2*3*3 + 2 = 40 characters.
  std::string out;
  json::append_pretty(out, value);
  const auto lines = static_cast<std::size_t>(std::ranges::count(out, '\n')) + 1;
  return out.size() + 2 * depth * lines + 2;
}

// The name/value pair form shared by the column, table and model annotations.
Value annotation(std::string_view name, std::string_view value) {
  return Object{{"name", std::string(name)}, {"value", std::string(value)}};
}

// --- model schema ---

constexpr const char* kDataTypes[] = {"string",   "int64",   "double",
                                      "dateTime", "decimal", "boolean"};
constexpr const char* kSummaries[] = {"none", "sum", "count"};
constexpr const char* kTableKinds[] = {"Sales", "Product", "Fact", "Calendar", "Customer"};

// Column names embed their index and table, such as "Column 4 of Table 2 Sales", and the
// calculated expression refers to the column before it. Column 0 refers to itself, since the index
// is clamped to 0.
Value column(SyntheticRandom& random, const std::string& table, std::int64_t index) {
  Object c{
      {"name", fmt::format("Column {} of {}", index, table)},
      {"dataType", random.pick(kDataTypes)},
      {"sourceColumn", fmt::format("source_column_{}", index)},
      {"lineageTag", random.uuid()},
      {"summarizeBy", random.pick(kSummaries)},
      {"annotations", Array{annotation("SummarizationSetBy", "Automatic")}},
  };
  // Each chance() takes a draw whether or not it succeeds, so the calculated and format-string
  // members stay in step with the seed.
  if (random.chance(0.15)) {
    c.emplace_back("type", "calculated");
    c.emplace_back("expression",
                   fmt::format(R"(IF('{0}'[Column {1} of {0}] > {2}, "High", "Low"))", table,
                               std::max<std::int64_t>(index - 1, 0), random.between(0, 999)));
    c.emplace_back("isDataTypeInferred", true);
  }
  if (random.chance(0.3)) c.emplace_back("formatString", "#,0.00");
  return c;
}

// Picked by a 0.7 chance: the single-string form, or a list of lines whose first entry is an empty
// string.
Value measure(SyntheticRandom& random, const std::string& table, std::int64_t index) {
  // Most measures hold their DAX as one string, the others as a list of lines.
  Value expression =
      random.chance(0.7)
          ? Value(fmt::format("CALCULATE(SUM('{0}'[Column 1 of {0}]), FILTER(ALL('{0}'), "
                              "'{0}'[Column 2 of {0}] <> BLANK()))",
                              table))
          : Value(Array{"", fmt::format("VAR total = SUM('{0}'[Column 1 of {0}])", table), "RETURN",
                        "    DIVIDE(total, 3.5)"});
  return Object{{"name", fmt::format("Measure {} of {}", index, table)},
                {"expression", std::move(expression)},
                {"formatString", "0.0%"},
                {"lineageTag", random.uuid()}};
}

Value partition(SyntheticRandom& random, const std::string& table, std::int64_t index) {
  // Only the lines passed through fmt::format have doubled braces collapsed, so the Rows line
  // becomes Source{[Schema="dbo",Item="Table 3 Sales"]}; the TransformColumnTypes line is a plain
  // string and keeps {{ and }}.
  const Array query{
      "let",
      fmt::format(R"(    Source = Sql.Database("server{}.example", "warehouse"),)", index),
      fmt::format(R"(    Rows = Source{{[Schema="dbo",Item="{}"]}}[Data],)", table),
      R"(    #"Changed Type" = Table.TransformColumnTypes(Rows,{{"Amount", Int64.Type}}))",
      "in",
      R"(    #"Changed Type")",
  };
  return Object{{"name", fmt::format("{}-{}", table, random.uuid())},
                {"mode", "import"},
                {"source", Object{{"type", "m"}, {"expression", query}}}};
}

// A table gets between(20, 200) columns, between(0, 30) measures and one partition. The name's
// index keeps names unique within one schema even when the kind repeats.
Value table(SyntheticRandom& random, std::int64_t index) {
  const std::string name = fmt::format("Table {} {}", index, random.pick(kTableKinds));
  Array columns;
  for (std::int64_t c = 0, n = random.between(20, 200); c < n; ++c) {
    columns.push_back(column(random, name, c));
  }
  Array measures;
  for (std::int64_t m = 0, n = random.between(0, 30); m < n; ++m) {
    measures.push_back(measure(random, name, m));
  }
  Object t{{"name", name},
           {"lineageTag", random.uuid()},
           {"columns", std::move(columns)},
           {"partitions", Array{partition(random, name, index)}},
           {"annotations", Array{annotation("PBI_ResultType", "Table"),
                                 annotation("PBI_NavigationStepName", "Navigation")}}};
  // An empty measure list is left out rather than written as [].
  if (!measures.empty()) t.emplace_back("measures", std::move(measures));
  return t;
}

// Both ends are drawn independently from all tables so far, so a relationship can join a table to
// itself. The modulo needs at least one table, which synthetic_schema ensures by calling this only
// after pushing one.
Value relationship(SyntheticRandom& random, const Array& tables) {
  // Relies on every element being a table object from table(), which always has a string "name".
  const auto name_of = [&](const Value& t) { return t.find("name")->as_string(); };
  const auto any_table = [&] { return name_of(tables[random.next() % tables.size()]); };
  return Object{{"name", random.uuid()},
                {"fromTable", any_table()},
                {"fromColumn", "Column 1"},
                {"toTable", any_table()},
                {"toColumn", "Column 0"},
                {"crossFilteringBehavior", "bothDirections"},
                {"joinOnDateBehavior", "datePartOnly"},
                {"relyOnReferentialIntegrity", false},
                {"securityFilteringBehavior", "oneDirection"}};
}

// --- report layout ---

constexpr const char* kVisualTypes[] = {"clusteredColumnChart", "tableEx", "card", "slicer",
                                        "lineChart"};

// The pieces of the visuals' queries and formatting, as the layout spells them.
Object column_of(std::string_view source, std::string_view property) {
  return Object{{"Expression", Object{{"SourceRef", Object{{"Source", std::string(source)}}}}},
                {"Property", std::string(property)}};
}
Value column_expression(std::string_view source, std::string_view property) {
  return Object{{"Column", column_of(source, property)}};
}
// The aggregation form for the sum, used in the visual's selection and again in its ordering.
Object sum_of(std::string_view source, std::string_view property) {
  return Object{{"Expression", column_expression(source, property)}, {"Function", integer(0)}};
}
Object literal_of(std::string text) {
  return Object{{"Literal", Object{{"Value", std::move(text)}}}};
}
Value literal(std::string text) { return Object{{"expr", literal_of(std::move(text))}}; }
Value properties(Object members) { return Array{Object{{"properties", std::move(members)}}}; }

// Objects and arrays nested `depth` levels, held as real JSON rather than in a string.
Value nested(SyntheticRandom& random, std::int64_t depth) {
  // A leaf is one of five kinds: integer, real, string, boolean or null. Each level above it is an
  // object with keys k<depth> and "v" or a two-element array, half the time each, so depth 2 can
  // give [{"k1": "leaf", "v": 1}, 2].
  if (depth == 0) {
    switch (random.next() % 5) {
      case 0:
        return integer(1);
      case 1:
        return real(2.5);
      case 2:
        return "leaf";
      case 3:
        return true;
      default:
        return nullptr;
    }
  }
  if (random.chance(0.5)) {
    return Object{{fmt::format("k{}", depth), nested(random, depth - 1)}, {"v", integer(depth)}};
  }
  return Array{nested(random, depth - 1), integer(depth)};
}

// Selects the category column and the sum of "Column 2" from entity alias "t", sorted on that sum;
// the result is embedded both in the visual's config and in its optional query command.
Value visual_query(const std::string& entity, const std::string& category,
                   const std::string& total) {
  return Object{
      {"Version", integer(2)},
      {"From", Array{Object{{"Name", "t"}, {"Entity", entity}, {"Type", integer(0)}}}},
      {"Select", Array{Object{{"Column", column_of("t", "Column 1")}, {"Name", category}},
                       Object{{"Aggregation", sum_of("t", "Column 2")}, {"Name", total}}}},
      {"OrderBy", Array{Object{{"Direction", integer(2)},
                               {"Expression", Object{{"Aggregation", sum_of("t", "Column 2")}}}}}}};
}

// A categorical filter keeping rows whose "Column 3" is 'A' or 'B'; its name takes random hex
// before the filter is compacted by visual().
Value visual_filters(SyntheticRandom& random, const std::string& entity) {
  const Value in = Object{{"Expressions", Array{column_expression("t", "Column 3")}},
                          {"Values", Array{Array{literal_of("'A'")}, Array{literal_of("'B'")}}}};
  const Value filter =
      Object{{"Version", integer(2)},
             {"From", Array{Object{{"Name", "t"}, {"Entity", entity}, {"Type", integer(0)}}}},
             {"Where", Array{Object{{"Condition", Object{{"In", in}}}}}}};
  const Value target =
      Object{{"Column", Object{{"Expression", Object{{"SourceRef", Object{{"Entity", entity}}}}},
                               {"Property", "Column 3"}}}};
  return Array{Object{{"name", random.hex(20)},
                      {"expression", target},
                      {"filter", filter},
                      {"type", "Categorical"},
                      {"howCreated", integer(1)}}};
}

// The entity names a table number drawn independently of any schema. x and y scale unit() to a
// 1280 by 720 page, and z and tabOrder are the visual's index times 1000.
Value visual(SyntheticRandom& random, std::int64_t index) {
  const std::string entity = fmt::format("Table {} Sales", random.between(0, 500));
  const std::string category = entity + ".Column 1";
  const std::string total = fmt::format("Sum({}.Column 2)", entity);
  const Value query = visual_query(entity, category, total);
  const double x = random.unit() * 1280;
  const double y = random.unit() * 720;
  const Value position =
      Object{{"x", real(x)},         {"y", real(y)},           {"z", integer(index * 1000)},
             {"width", real(300.5)}, {"height", real(200.25)}, {"tabOrder", integer(index * 1000)}};
  const Value projections =
      Object{{"Category", Array{Object{{"queryRef", category}, {"active", true}}}},
             {"Y", Array{Object{{"queryRef", total}}}}};
  const Value objects =
      Object{{"dataPoint",
              properties({{"fill", Object{{"solid", Object{{"color", literal("'#118DFF'")}}}}}})},
             {"labels", properties({{"show", literal("true")}, {"fontSize", literal("9D")}})}};
  const Value title = Object{
      {"title",
       properties({{"text", literal(fmt::format(R"('Visual {} "quoted" title')", index))}})}};
  // Its draws (hex name, then visual type) come before visual_filters' hex draw, an order the
  // seed's output depends on.
  const Value config =
      Object{{"name", random.hex(20)},
             {"layouts", Array{Object{{"id", integer(0)}, {"position", position}}}},
             {"singleVisual", Object{{"visualType", random.pick(kVisualTypes)},
                                     {"projections", projections},
                                     {"prototypeQuery", query},
                                     {"drillFilterOtherVisuals", true},
                                     {"objects", objects},
                                     {"vcObjects", title}}}};
  // The container repeats the position rounded to hundredths, and holds its settings as JSON
  // texts inside strings.
  Object container{{"x", real(std::round(x * 100) / 100)},
                   {"y", real(std::round(y * 100) / 100)},
                   {"z", integer(index * 1000)},
                   {"width", real(300.5)},
                   {"height", real(200.25)},
                   {"config", compact(config)},
                   {"filters", compact(visual_filters(random, entity))},
                   {"tabOrder", integer(index * 1000)}};
  // Only some containers carry a data-shape query command; it reuses the same query Value, so its
  // selection matches the config's.
  if (random.chance(0.3)) {
    const Value binding = Object{
        {"Primary",
         Object{{"Groupings", Array{Object{{"Projections", Array{integer(0), integer(1)}}}}}}},
        {"DataReduction",
         Object{{"DataVolume", integer(4)},
                {"Primary", Object{{"Window", Object{{"Count", integer(1000)}}}}}}},
        {"Version", integer(1)}};
    const Value command =
        Object{{"SemanticQueryDataShapeCommand", Object{{"Query", query}, {"Binding", binding}}}};
    container.emplace_back("query", compact(Object{{"Commands", Array{command}}}));
  }
  // This member stays a real JSON tree, unlike config, filters and query, which are strings.
  if (random.chance(0.1)) {
    container.emplace_back("nestedDeep", nested(random, random.between(10, 60)));
  }
  return container;
}

// Each page holds between(5, 40) visuals indexed from 0, so z and tabOrder restart per page.
Value section(SyntheticRandom& random, std::int64_t index) {
  Array visuals;
  for (std::int64_t v = 0, n = random.between(5, 40); v < n; ++v)
    visuals.push_back(visual(random, v));
  const Value config =
      Object{{"visibility", integer(0)},
             {"objects", Object{{"background", properties({{"transparency", literal("0D")}})}}}};
  // Page names outside ASCII, as reports in many languages have.
  return Object{{"id", integer(index)},
                {"name", "ReportSection" + random.hex(20)},
                {"displayName", fmt::format("Page {} \u00e9\u4e2d", index)},
                {"filters", "[]"},
                {"ordinal", integer(index)},
                {"visualContainers", std::move(visuals)},
                {"config", compact(config)},
                {"displayOption", integer(1)},
                {"width", integer(1280)},
                {"height", integer(720)}};
}

}  // namespace

// Each section's compact size plus one for its separating comma is added until the total reaches
// target_chars, so the text ends at least that long: with target 100 and sections of 60 and 70
// characters, the totals run 61 then 132 and two sections are kept. A target of 0 gives no
// sections.
std::string synthetic_layout(std::size_t target_chars, std::uint64_t seed) {
  SyntheticRandom random(seed);
  Array sections;
  for (std::size_t size = 0; size < target_chars;) {
    sections.push_back(section(random, static_cast<std::int64_t>(sections.size())));
    size += compact(sections.back()).size() + 1;
  }
  // The theme and config are fixed; like the sections' settings, config is stored as compact text
  // in a string.
  const Value theme = Object{{"name", "CY24SU02"}, {"version", "5.51"}, {"type", integer(2)}};
  const Value config = Object{{"version", "5.51"},
                              {"themeCollection", Object{{"baseTheme", theme}}},
                              {"activeSectionIndex", integer(0)}};
  const Value resources = Array{
      Object{{"resourcePackage", Object{{"name", "SharedResources"},
                                        {"type", integer(2)},
                                        {"items", Array{Object{{"type", integer(202)},
                                                               {"path", "BaseThemes/CY24SU02.json"},
                                                               {"name", "CY24SU02"}}}},
                                        {"disabled", false}}}}};
  const Value layout = Object{{"id", integer(0)},
                              {"resourcePackages", resources},
                              {"sections", std::move(sections)},
                              {"config", compact(config)},
                              {"layoutOptimization", integer(0)},
                              {"publicCustomVisuals", Array{}},
                              {"pods", Array{}}};
  return compact(layout);
}

// Tables are added until the estimated indented size reaches target_chars, then relationships are
// made; the result is only an estimate, so its length can fall either side of the target.
std::string synthetic_schema(std::size_t target_chars, std::uint64_t seed) {
  SyntheticRandom random(seed);
  Array tables;
  std::size_t size = 0;
  std::size_t per_relationship = 0;
  while (size < target_chars) {
    tables.push_back(table(random, static_cast<std::int64_t>(tables.size())));
    // Tables and relationships sit three levels down: root, model, their array. Two
    // relationships come with each table.
    if (per_relationship == 0) per_relationship = indented_size(relationship(random, tables), 3);
    // Each table is charged its own indented size plus two relationships, matching the count made
    // below. A target of 0 skips the loop and leaves both arrays empty.
    size += indented_size(tables.back(), 3) + 2 * per_relationship;
  }
  Array relationships;
  // Made after all tables exist, so any relationship can reach any table.
  for (std::size_t i = 0; i < 2 * tables.size(); ++i) {
    relationships.push_back(relationship(random, tables));
  }
  const Value model = Object{
      {"culture", "en-US"},
      {"dataAccessOptions", Object{{"legacyRedirects", true}, {"returnErrorValuesAsNull", true}}},
      {"defaultPowerBIDataSourceVersion", "powerBI_V3"},
      {"sourceQueryCulture", "en-US"},
      {"tables", std::move(tables)},
      {"relationships", std::move(relationships)},
      {"annotations", Array{annotation("PBIDesktopVersion", "2.130.754.0 (24.06)"),
                            annotation("__PBI_TimeIntelligenceEnabled", "1")}}};
  const Value schema =
      Object{{"name", random.uuid()}, {"compatibilityLevel", integer(1567)}, {"model", model}};
  // Pretty rather than compact, since indented_size budgeted the tables and relationships in the
  // indented form.
  std::string out;
  json::append_pretty(out, schema);
  return out;
}

}  // namespace tessarovine::bench
