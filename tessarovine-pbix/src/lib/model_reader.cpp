#include "lib/model_reader.hpp"

#include "tessarovine/pbix/decoder.hpp"

namespace tessarovine::pbix {
namespace json = platform::json;
namespace {

json::Value* member(json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  for (auto& [name, value] : object.as_object()) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::string take_string(json::Value& object, std::string_view key) {
  json::Value* v = member(object, key);
  return v != nullptr && v->is_string() ? std::move(v->as_string()) : std::string();
}

bool take_bool(json::Value& object, std::string_view key, bool fallback) {
  json::Value* v = member(object, key);
  return v != nullptr && v->is_bool() ? v->as_bool() : fallback;
}

json::Array* take_array(json::Value& object, std::string_view key) {
  json::Value* v = member(object, key);
  return v != nullptr && v->is_array() ? &v->as_array() : nullptr;
}

std::string take_expression(json::Value& measure) {
  json::Value* v = member(measure, "expression");
  if (v == nullptr) return {};
  if (v->is_string()) return std::move(v->as_string());
  if (!v->is_array()) return {};
  std::string joined;
  bool first = true;
  for (std::string& line : string_items(v->as_array())) {
    if (!first) joined += '\n';
    joined += line;
    first = false;
  }
  return joined;
}

}  // namespace

Model model_from_schema(json::Value& schema) {
  Model model;
  json::Value* root = member(schema, "model");
  if (root == nullptr || !root->is_object()) return model;

  if (json::Array* tables = take_array(*root, "tables")) {
    model.tables.reserve(tables->size());
    for (json::Value& t : *tables) {
      Table table;
      table.name = take_string(t, "name");
      table.is_hidden = take_bool(t, "isHidden", false);
      if (json::Array* columns = take_array(t, "columns")) {
        table.columns.reserve(columns->size());
        for (json::Value& c : *columns) {
          table.columns.push_back(Column{.name = take_string(c, "name"),
                                         .data_type = take_string(c, "dataType"),
                                         .is_calculated = member(c, "expression") != nullptr});
        }
      }
      if (json::Array* measures = take_array(t, "measures")) {
        for (json::Value& m : *measures) {
          model.measures.push_back(Measure{.name = take_string(m, "name"),
                                           .table = table.name,
                                           .expression = take_expression(m)});
        }
      }
      model.tables.push_back(std::move(table));
    }
  }

  if (json::Array* relationships = take_array(*root, "relationships")) {
    model.relationships.reserve(relationships->size());
    for (json::Value& r : *relationships) {
      model.relationships.push_back(Relationship{.from_table = take_string(r, "fromTable"),
                                                 .from_column = take_string(r, "fromColumn"),
                                                 .to_table = take_string(r, "toTable"),
                                                 .to_column = take_string(r, "toColumn"),
                                                 .is_active = take_bool(r, "isActive", true)});
    }
  }
  return model;
}

}  // namespace tessarovine::pbix
