#include "tessarovine/pbix/request.hpp"

#include <string_view>

namespace tessarovine::pbix {
namespace json = platform::json;
namespace {

// Writes `"key":`, with a comma first unless it opens the object.
void key(std::string& out, std::string_view name, bool first = false) {
  if (!first) out += ',';
  json::append_string(out, name);
  out += ':';
}

template <typename T, typename Write>
void list(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(items[i]);
  }
  out += ']';
}

}  // namespace

std::uint64_t Model::column_count() const {
  std::uint64_t count = 0;
  for (const Table& table : tables) count += table.columns.size();
  return count;
}

void append_json(std::string& out, const AnalysisRequest& request) {
  out += '{';
  key(out, "schema_version", true);
  json::append_uint(out, request.schema_version);
  key(out, "decoder_version");
  json::append_string(out, request.decoder_version);

  key(out, "source");
  out += '{';
  key(out, "file_name", true);
  json::append_string(out, request.source.file_name);
  key(out, "byte_len");
  json::append_uint(out, request.source.byte_len);
  key(out, "sha256");
  json::append_string(out, request.source.sha256);
  out += '}';

  const Model& model = request.model;
  key(out, "model");
  out += '{';
  key(out, "tables", true);
  list(out, model.tables, [&](const Table& table) {
    out += '{';
    key(out, "name", true);
    json::append_string(out, table.name);
    key(out, "columns");
    list(out, table.columns, [&](const Column& column) {
      out += '{';
      key(out, "name", true);
      json::append_string(out, column.name);
      key(out, "data_type");
      json::append_string(out, column.data_type);
      key(out, "is_calculated");
      json::append_bool(out, column.is_calculated);
      out += '}';
    });
    key(out, "is_hidden");
    json::append_bool(out, table.is_hidden);
    out += '}';
  });
  key(out, "measures");
  list(out, model.measures, [&](const Measure& measure) {
    out += '{';
    key(out, "name", true);
    json::append_string(out, measure.name);
    key(out, "table");
    json::append_string(out, measure.table);
    key(out, "expression");
    json::append_string(out, measure.expression);
    out += '}';
  });
  key(out, "relationships");
  list(out, model.relationships, [&](const Relationship& r) {
    out += '{';
    key(out, "from_table", true);
    json::append_string(out, r.from_table);
    key(out, "from_column");
    json::append_string(out, r.from_column);
    key(out, "to_table");
    json::append_string(out, r.to_table);
    key(out, "to_column");
    json::append_string(out, r.to_column);
    key(out, "is_active");
    json::append_bool(out, r.is_active);
    out += '}';
  });
  out += '}';

  key(out, "report_layout");
  json::append_compact(out, request.report_layout);

  key(out, "parts");
  list(out, request.parts, [&](const Part& part) {
    out += '{';
    key(out, "name", true);
    json::append_string(out, part.name);
    key(out, "byte_len");
    json::append_uint(out, part.byte_len);
    key(out, "extracted");
    json::append_bool(out, part.extracted);
    out += '}';
  });
  out += '}';
}

std::string to_json(const AnalysisRequest& request) {
  std::string out;
  append_json(out, request);
  return out;
}

}  // namespace tessarovine::pbix
