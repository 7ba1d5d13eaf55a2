/*
 * Checks the JSON that append_json and to_json write for an AnalysisRequest against exact expected
 * bytes. This covers field order, string escaping, 64-bit sizes, how report layout numbers are
 * rewritten, the defaults of an empty request, and the absence of schema_error.
 */
#include <gtest/gtest.h>

#include "tessarovine/pbix/request.hpp"
#include "tessarovine/version.hpp"

namespace tessarovine::pbix {
namespace {

namespace json = platform::json;

TEST(RequestJson, WritesEveryFieldInOrderByteForByte) {
  AnalysisRequest request;
  // 4294967296 is 2^32, one past what 32 bits hold, so byte_len must be written as a full 64-bit
  // number.
  request.source = {"Q4 \"final\".pbix", 4294967296, std::string(64, 'a')};
  request.model.tables = {
      {"Продажи \\ \"x\"\t", {{"Amount", "decimal", false}, {"Twice", "decimal", true}}, true},
      {"", {}, false},
  };
  request.model.measures = {{"Total", "Продажи", "SUM ( x )\n\x01/\x7f"}};
  request.model.relationships = {{"A", "a", "B", "b", false}};
  // The expected output shows that 1.50 is written as 1.5, 1E2 as 100.0, and 18446744073709551615
  // (2^64 - 1) as a whole number, with the keys kept in parsed order z, a, m, e.
  auto layout = json::parse_document(
      R"({"z":1.50,"a":[1E2,-3,18446744073709551615,true,null,"\u0001/\b"],"m":{},"e":[]})");
  ASSERT_TRUE(layout.has_value());
  request.report_layout = std::move(*layout);
  // 5000000000 is also above 32 bits; the empty name checks that an empty string is still written.
  request.parts = {{"", 0, false}, {"Report/Layout", 5000000000, true}};

  // The prefix checks that append_json adds to out rather than replacing it.
  std::string out = "prefix:";
  append_json(out, request);
  EXPECT_EQ(out,
            "prefix:"
            R"({"schema_version":1,"decoder_version":"tessarovine-pbix/)" TESSAROVINE_VERSION
            R"(",)"
            R"("source":{"file_name":"Q4 \"final\".pbix","byte_len":4294967296,)"
            R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},)"
            R"("model":{"tables":[{"name":"Продажи \\ \"x\"\t","columns":[)"
            R"({"name":"Amount","data_type":"decimal","is_calculated":false},)"
            R"({"name":"Twice","data_type":"decimal","is_calculated":true}],"is_hidden":true},)"
            R"({"name":"","columns":[],"is_hidden":false}],)"
            R"("measures":[{"name":"Total","table":"Продажи","expression":"SUM ( x )\n\u0001/)"
            "\x7f"
            R"("}],)"
            R"("relationships":[{"from_table":"A","from_column":"a","to_table":"B",)"
            R"("to_column":"b","is_active":false}]},)"
            R"("report_layout":{"z":1.5,"a":[100.0,-3,18446744073709551615,true,null,)"
            R"("\u0001/\b"],"m":{},"e":[]},)"
            R"("parts":[{"name":"","byte_len":0,"extracted":false},)"
            R"({"name":"Report/Layout","byte_len":5000000000,"extracted":true}]})");
}

TEST(RequestJson, EmptyRequestHasEmptyListsAndANullLayout) {
  // Defaults give empty strings, zeros, empty lists, and null for the absent layout.
  EXPECT_EQ(to_json(AnalysisRequest{}),
            R"({"schema_version":1,"decoder_version":"tessarovine-pbix/)" TESSAROVINE_VERSION
            R"(",)"
            R"("source":{"file_name":"","byte_len":0,"sha256":""},)"
            R"("model":{"tables":[],"measures":[],"relationships":[]},)"
            R"("report_layout":null,"parts":[]})");
}

TEST(RequestJson, SchemaErrorIsNotSent) {
  AnalysisRequest unreadable;
  // Setting schema_error leaves the JSON unchanged.
  unreadable.schema_error = "unexpected end of input at line 1 column 2";
  EXPECT_EQ(to_json(unreadable), to_json(AnalysisRequest{}));
}

}  // namespace
}  // namespace tessarovine::pbix
