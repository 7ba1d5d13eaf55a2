#pragma once
// The analysis request: what the decoder makes of one Power BI file, and at the same time the body
// posted to the analysis service. Built once per audit and never changed afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessarovine/platform/json.hpp"
#include "tessarovine/version.hpp"

namespace tessarovine::pbix {

inline constexpr std::uint32_t kSchemaVersion = 1;
// The decoder's name and version, sent with every request.
inline constexpr std::string_view kDecoderVersion = "tessarovine-pbix/" TESSAROVINE_VERSION;

struct SourceFile {
  std::string file_name;       // last component of the path the decoder was given
  std::uint64_t byte_len = 0;  // size of the whole file
  std::string sha256;          // 64 lower-case hexadecimal digits of the whole file

  friend bool operator==(const SourceFile&, const SourceFile&) = default;
};

struct Column {
  std::string name;
  std::string data_type;  // the schema's own name of the type
  bool is_calculated = false;

  friend bool operator==(const Column&, const Column&) = default;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  bool is_hidden = false;

  friend bool operator==(const Table&, const Table&) = default;
};

struct Measure {
  std::string name;
  std::string table;       // name of the table whose list held the measure
  std::string expression;  // DAX; a list of lines is joined with LF

  friend bool operator==(const Measure&, const Measure&) = default;
};

struct Relationship {
  std::string from_table;
  std::string from_column;
  std::string to_table;
  std::string to_column;
  bool is_active = true;

  friend bool operator==(const Relationship&, const Relationship&) = default;
};

struct Model {
  std::vector<Table> tables;
  std::vector<Measure> measures;  // every table's measures, table by table
  std::vector<Relationship> relationships;

  // Columns of all tables together.
  [[nodiscard]] std::uint64_t column_count() const;

  friend bool operator==(const Model&, const Model&) = default;
};

// One container entry, one per distinct name, in container order.
struct Part {
  std::string name;
  std::uint64_t byte_len = 0;  // declared uncompressed size
  bool extracted = false;      // exactly the entries "Report/Layout" and "DataModelSchema"

  friend bool operator==(const Part&, const Part&) = default;
};

struct AnalysisRequest {
  std::uint32_t schema_version = kSchemaVersion;
  std::string decoder_version{kDecoderVersion};
  SourceFile source;
  Model model;
  platform::json::Document report_layout;  // the parsed layout, members in input order
  std::vector<Part> parts;
  // Not part of the body: the JSON reader's text when a DataModelSchema part is there but is not
  // JSON, which leaves the model empty.
  std::optional<std::string> schema_error;

  friend bool operator==(const AnalysisRequest&, const AnalysisRequest&) = default;
};

// The request's compact JSON form: every field in declared order under its own name, no white
// space outside strings. Appends to `out`; the layout is written from the parsed value in place.
void append_json(std::string& out, const AnalysisRequest& request);
[[nodiscard]] std::string to_json(const AnalysisRequest& request);

}  // namespace tessarovine::pbix
