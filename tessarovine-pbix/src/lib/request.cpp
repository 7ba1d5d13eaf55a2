/*
 * Builds the JSON record of one analysis request by hand with platform::json writers: the source
 * file, the model's tables, measures and relationships, the report layout, and the list of parts.
 * Every writer appends to the same `out` string. So each nested object writer is closed before its
 * parent writes its next key, and the keys come out in the order written here.
 */
#include "tessarovine/pbix/request.hpp"

namespace tessarovine::pbix {
namespace json = platform::json;
namespace {

// Writes `items` as a JSON array into `out`, calling `write` for each with a comma before all but
// the first. An empty vector gives "[]".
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

// Sums the columns of every table. A model with no tables gives 0.
std::uint64_t Model::column_count() const {
  std::uint64_t count = 0;
  for (const Table& table : tables) count += table.columns.size();
  return count;
}

// Nested records are written through new writers on the same `out`, so sources, tables, columns
// and the rest land in place inside their parent's braces. That holds only if each writer's close
// comes before the next sibling or parent key.
void append_json(std::string& out, const AnalysisRequest& request) {
  json::ObjectWriter record(out);
  record.uint64("schema_version", request.schema_version);
  record.string("decoder_version", request.decoder_version);

  json::ObjectWriter source(record.key("source"));
  source.string("file_name", request.source.file_name);
  source.uint64("byte_len", request.source.byte_len);
  source.string("sha256", request.source.sha256);
  source.close();

  const Model& model = request.model;
  json::ObjectWriter model_record(record.key("model"));
  list(model_record.key("tables"), model.tables, [&](const Table& table) {
    json::ObjectWriter table_record(out);
    table_record.string("name", table.name);
    list(table_record.key("columns"), table.columns, [&](const Column& column) {
      json::ObjectWriter column_record(out);
      column_record.string("name", column.name);
      column_record.string("data_type", column.data_type);
      column_record.boolean("is_calculated", column.is_calculated);
      column_record.close();
    });
    table_record.boolean("is_hidden", table.is_hidden);
    table_record.close();
  });
  list(model_record.key("measures"), model.measures, [&](const Measure& measure) {
    json::ObjectWriter measure_record(out);
    measure_record.string("name", measure.name);
    measure_record.string("table", measure.table);
    measure_record.string("expression", measure.expression);
    measure_record.close();
  });
  list(model_record.key("relationships"), model.relationships, [&](const Relationship& r) {
    json::ObjectWriter relationship_record(out);
    relationship_record.string("from_table", r.from_table);
    relationship_record.string("from_column", r.from_column);
    relationship_record.string("to_table", r.to_table);
    relationship_record.string("to_column", r.to_column);
    relationship_record.boolean("is_active", r.is_active);
    relationship_record.close();
  });
  model_record.close();

  record.value("report_layout", request.report_layout.root());
  list(record.key("parts"), request.parts, [&](const Part& part) {
    json::ObjectWriter part_record(out);
    part_record.string("name", part.name);
    part_record.uint64("byte_len", part.byte_len);
    part_record.boolean("extracted", part.extracted);
    part_record.close();
  });
  record.close();
}

// Starts from an empty string, so the result holds exactly one JSON object.
std::string to_json(const AnalysisRequest& request) {
  std::string out;
  append_json(out, request);
  return out;
}

}  // namespace tessarovine::pbix
