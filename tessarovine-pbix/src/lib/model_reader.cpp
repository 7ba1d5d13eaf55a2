#include "lib/model_reader.hpp"

namespace tessarovine::pbix {
namespace json = platform::json;
namespace {

std::string text_of(json::Node object, std::string_view key) {
  const auto v = object.find(key);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

bool flag_of(json::Node object, std::string_view key, bool fallback) {
  const auto v = object.find(key);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

// The elements of the member's array; none when it is missing or not an array.
json::Node::Range<json::Node::ElementIterator> items_of(json::Node object, std::string_view key) {
  const auto v = object.find(key);
  return v ? v->elements() : json::Node::Range<json::Node::ElementIterator>{};
}

std::string expression_of(json::Node measure) {
  const auto v = measure.find("expression");
  if (!v) return {};
  if (v->is_string()) return std::string(v->as_string());
  std::string joined;
  bool first = true;
  for (const std::string& line : string_items(*v)) {
    if (!first) joined += '\n';
    joined += line;
    first = false;
  }
  return joined;
}

}  // namespace

std::vector<std::string> string_items(json::Node items) {
  std::vector<std::string> out;
  for (json::Node item : items.elements()) {
    if (item.is_string()) out.emplace_back(item.as_string());
  }
  return out;
}

Model model_from_schema(json::Node schema) {
  Model model;
  const auto root = schema.find("model");
  if (!root || !root->is_object()) return model;

  for (json::Node t : items_of(*root, "tables")) {
    Table table;
    table.name = text_of(t, "name");
    table.is_hidden = flag_of(t, "isHidden", false);
    for (json::Node c : items_of(t, "columns")) {
      table.columns.push_back(Column{.name = text_of(c, "name"),
                                     .data_type = text_of(c, "dataType"),
                                     .is_calculated = c.find("expression").has_value()});
    }
    for (json::Node m : items_of(t, "measures")) {
      model.measures.push_back(
          Measure{.name = text_of(m, "name"), .table = table.name, .expression = expression_of(m)});
    }
    model.tables.push_back(std::move(table));
  }

  for (json::Node r : items_of(*root, "relationships")) {
    model.relationships.push_back(Relationship{.from_table = text_of(r, "fromTable"),
                                               .from_column = text_of(r, "fromColumn"),
                                               .to_table = text_of(r, "toTable"),
                                               .to_column = text_of(r, "toColumn"),
                                               .is_active = flag_of(r, "isActive", true)});
  }
  return model;
}

}  // namespace tessarovine::pbix
