#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/zip_fixture.hpp"
#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/platform/sha256.hpp"

namespace tessarovine::pbix {

void PrintTo(const Part& p, std::ostream* os) {
  *os << "{\"" << p.name << "\", " << p.byte_len << ", " << p.extracted << "}";
}

namespace {

namespace json = platform::json;
using testing::as_bytes;
using testing::make_zip;
using testing::make_zips;

std::expected<AnalysisRequest, PbixError> decode(const std::string& zip,
                                                 std::string_view path = "model.pbix") {
  return decode_pbix(path, as_bytes(zip));
}

json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// One archive body per layout, given as a Python expression of its bytes.
std::vector<std::string> layout_bodies(const std::vector<const char*>& layouts) {
  std::vector<std::string> bodies;
  for (const char* layout : layouts) {
    bodies.push_back(fmt::format(R"py(z.writestr("Report/Layout", {}))py", layout));
  }
  return bodies;
}

std::vector<std::string> names_of(const AnalysisRequest& r) {
  std::vector<std::string> names;
  for (const Part& p : r.parts) names.push_back(p.name);
  return names;
}

TEST(DecodePbix, LayoutAloneGivesEmptyModelAndOnePart) {
  std::string zip = make_zip(R"py(z.writestr("Report/Layout", b"{}"))py");
  auto r = decode(zip, "/home/ana/Downloads/model (Tessarovine).pbix");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->schema_version, 1u);
  EXPECT_EQ(r->decoder_version, "tessarovine-pbix/0.2.1");
  EXPECT_EQ(r->source.file_name, "model (Tessarovine).pbix");
  EXPECT_EQ(r->source.byte_len, zip.size());
  EXPECT_EQ(r->source.sha256, platform::hex_lower(platform::sha256(as_bytes(zip))));
  EXPECT_EQ(r->report_layout, json::Value(json::Object{}));
  EXPECT_TRUE(r->model.tables.empty());
  EXPECT_TRUE(r->model.measures.empty());
  EXPECT_TRUE(r->model.relationships.empty());
  EXPECT_EQ(r->model.column_count(), 0u);
  EXPECT_EQ(r->parts, (std::vector<Part>{{"Report/Layout", 2, true}}));
}

// Large files are digested beside the rest of the decode.
TEST(DecodePbix, DigestCoversALargeFileWhole) {
  std::string zip = make_zip(R"py(
z.writestr("Report/Layout", b"{}")
z.writestr("DataModel", bytes(range(256)) * (70 << 12), STORED)
)py");
  ASSERT_GT(zip.size(), std::size_t{17} << 20);
  auto r = decode(zip);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->source.byte_len, zip.size());
  EXPECT_EQ(r->source.sha256, platform::hex_lower(platform::sha256(as_bytes(zip))));
  zip[zip.size() / 2] ^= 1;  // unread data: the decode still succeeds, the digest changes
  auto changed = decode(zip);
  ASSERT_TRUE(changed.has_value());
  EXPECT_NE(changed->source.sha256, r->source.sha256);
}

// The shape of every real file: both parts UTF-16 LE without a mark, the model stored beside.
TEST(DecodePbix, ReadsAFileShapedLikePowerBiWritesIt) {
  std::string zip = make_zip(R"py(
import os
z.writestr("Version", utf16le("1.28"))
z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types/>')
z.writestr("DataModel", os.urandom(5000), STORED)
z.writestr("Report/Layout", utf16le('{"id":0,"sections":[{"name":"Ü","visualContainers":[]}]}'))
z.writestr("DataModelSchema", utf16le('''{"name":"x","compatibilityLevel":1550,"model":{
  "tables":[{"name":"Sales","columns":[{"name":"Amount","dataType":"decimal"},
                                       {"name":"Double","dataType":"decimal","expression":"2"}],
             "measures":[{"name":"Total","expression":["SUM(","  Sales[Amount])"]}]},
            {"name":"Date","isHidden":true,"columns":[{"name":"Day","dataType":"dateTime"}]}],
  "relationships":[{"name":"r1","fromTable":"Sales","fromColumn":"Day","toTable":"Date",
                    "toColumn":"Day","isActive":false}]}}'''))
z.writestr("SecurityBindings", os.urandom(64), STORED)
)py");
  auto r = decode(zip);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->report_layout,
            parsed(R"({"id":0,"sections":[{"name":"Ü","visualContainers":[]}]})"));
  EXPECT_EQ(names_of(*r),
            (std::vector<std::string>{"Version", "[Content_Types].xml", "DataModel",
                                      "Report/Layout", "DataModelSchema", "SecurityBindings"}));
  EXPECT_EQ(r->parts[2], (Part{"DataModel", 5000, false}));
  EXPECT_TRUE(r->parts[3].extracted);
  EXPECT_TRUE(r->parts[4].extracted);
  ASSERT_EQ(r->model.tables.size(), 2u);
  EXPECT_EQ(r->model.column_count(), 3u);
  EXPECT_EQ(r->model.tables[1].name, "Date");
  EXPECT_TRUE(r->model.tables[1].is_hidden);
  EXPECT_TRUE(r->model.tables[0].columns[1].is_calculated);
  ASSERT_EQ(r->model.measures.size(), 1u);
  EXPECT_EQ(r->model.measures[0].expression, "SUM(\n  Sales[Amount])");
  EXPECT_EQ(r->model.measures[0].table, "Sales");
  ASSERT_EQ(r->model.relationships.size(), 1u);
  EXPECT_FALSE(r->model.relationships[0].is_active);
  EXPECT_EQ(r->model.relationships[0].to_table, "Date");
}

TEST(DecodePbix, LayoutParsesInEveryEncodingAPowerBiFileMayUse) {
  const std::vector<const char*> layouts = {
      R"(b'{"a":[1]}')",
      R"(b"\xef\xbb\xbf" + b'{"a":[1]}')",
      R"("\ufeff\ufeff\ufeff{\"a\":[1]}".encode())",
      R"(b"\xff\xfe" + utf16le('{"a":[1]}'))",
      R"(b"\xff\xfe" + utf16le('\ufeff\ufeff{"a":[1]}'))",
      R"(b"\xfe\xff" + utf16be('{"a":[1]}'))",
      R"(utf16le('{"a":[1]}'))",
      R"(utf16be('{"a":[1]}'))",
      R"(b"\xff\xfe" + utf16le('{"a":[1]} ') + b"\x0a")",
      R"(utf16le(' \t\r\n{"a":[1]}\n'))",
  };
  const std::vector<std::string> zips = make_zips(layout_bodies(layouts));
  for (std::size_t i = 0; i < zips.size(); ++i) {
    auto r = decode(zips[i]);
    ASSERT_TRUE(r.has_value()) << layouts[i] << ": " << r.error().to_string();
    EXPECT_EQ(r->report_layout, parsed(R"({"a":[1]})")) << layouts[i];
  }
}

TEST(DecodePbix, LayoutThatIsNotJsonIsRefusedWithTheReadersText) {
  const std::vector<const char*> layouts = {
      R"(b"")",
      R"(b"{")",
      R"(b"{} x")",
      R"(b"{}{}")",
      R"(utf16le("{'a':1}" ))",
      R"(b"[" * 128 + b"]" * 128)",
  };
  const std::vector<std::string> zips = make_zips(layout_bodies(layouts));
  for (std::size_t i = 0; i < zips.size(); ++i) {
    auto r = decode(zips[i]);
    ASSERT_FALSE(r.has_value()) << layouts[i];
    EXPECT_EQ(r.error().kind(), PbixError::Kind::LayoutNotJson) << layouts[i];
    EXPECT_TRUE(r.error().to_string().starts_with("Report/Layout was not valid JSON: "));
    EXPECT_FALSE(r.error().detail().empty());
  }
}

TEST(DecodePbix, LayoutNestedBelowTheDepthLimitParses) {
  auto r = decode(make_zip(R"py(z.writestr("Report/Layout", b"[" * 127 + b"]" * 127))py"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
}

TEST(DecodePbix, LayoutKeepsMemberOrderAndTheLastValueOfARepeatedKey) {
  auto r = decode(make_zip(R"py(z.writestr("Report/Layout", b'{"z":1,"a":2,"z":3}'))py"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  const json::Object& members = r->report_layout.as_object();
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].first, "z");
  EXPECT_EQ(members[0].second, json::Value(std::uint64_t{3}));
  EXPECT_EQ(members[1].first, "a");
}

TEST(DecodePbix, OnlyTheExactNamesAreExtracted) {
  const std::vector<std::string> zips = make_zips({R"py(
z.writestr("report/layout", b"{}")
z.writestr("Report\\Layout", b"{}")
z.writestr("Report/Layout/", b"")
z.writestr("datamodelschema", b"{}")
)py",
                                                   R"py(
z.writestr("report/layout", b"[]")
z.writestr("Report\\Layout", b"[]")
z.writestr("Report/Layout", b"{}")
)py"});
  auto r = decode(zips[0]);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PbixError::no_layout());
  EXPECT_EQ(r.error().to_string(), "no Report/Layout part in the pbix");

  auto ok = decode(zips[1]);
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(ok->parts, (std::vector<Part>{
                           {"report/layout", 2, false},
                           {"Report\\Layout", 2, false},
                           {"Report/Layout", 2, true},
                       }));
}

TEST(DecodePbix, NamesAreDecodedFromTheCentralDirectoryBytes) {
  auto r = decode(make_zip(R"py(
import struct, zlib
z.writestr("Report/Layout", b"{}")
raw(b"caf\x82 \xe1\xb0\xdb", b"")                        # code page 437
raw("Übersicht".encode(), b"")                            # UTF-8 bytes without the flag
z.writestr("Tabellen/Übersicht", b"")                     # zipfile sets the flag itself
raw(b"bad \xff\xfe end", b"", flags=0x800)                # flagged, not UTF-8
unicode_path = b"\x01" + struct.pack("<I", zlib.crc32(b"plain")) + "Ersatz".encode()
raw(b"plain", b"", extra=struct.pack("<HH", 0x7075, len(unicode_path)) + unicode_path)
raw(b"", b"nameless")
z.writestr("DAXQueries/Query%201.dax", b"")
)py"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(names_of(*r), (std::vector<std::string>{
                              "Report/Layout",
                              "café ß░█",
                              "├£bersicht",
                              "Tabellen/Übersicht",
                              "bad \xEF\xBF\xBD\xEF\xBF\xBD end",
                              "plain",
                              "",
                              "DAXQueries/Query%201.dax",
                          }));
  EXPECT_EQ(r->parts[6], (Part{"", 8, false}));
}

TEST(DecodePbix, RepeatedNameKeepsItsFirstPositionAndItsLastRecord) {
  auto r = decode(make_zip(R"py(
z.writestr("a", b"1")
z.writestr("Report/Layout", b'{"v":1}')
z.writestr("b", b"")
z.writestr("a", b"12345")
z.writestr("Report/Layout", b'{"v":22}')
)py"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->parts, (std::vector<Part>{
                          {"a", 5, false},
                          {"Report/Layout", 8, true},
                          {"b", 0, false},
                      }));
  EXPECT_EQ(r->report_layout, parsed(R"({"v":22})"));
}

TEST(DecodePbix, Zip64RecordsAreRead) {
  auto r = decode(make_zip(R"py(
zip64()
z.writestr("Version", b"1.0")
z.writestr("Report/Layout", b'{"v":1}')
z.writestr("DataModelSchema", utf16le('{"model":{"tables":[{"name":"T"}]}}'))
)py"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->parts, (std::vector<Part>{
                          {"Version", 3, false},
                          {"Report/Layout", 7, true},
                          {"DataModelSchema", 70, true},
                      }));
  ASSERT_EQ(r->model.tables.size(), 1u);
  EXPECT_EQ(r->model.tables[0].name, "T");
}

struct Damage {
  const char* what;
  std::string zip;
  PbixError::Kind kind;
  const char* text;  // a piece of the error text
};

TEST(DecodePbix, DamagedContainersGiveTheErrorOfTheirKind) {
  const std::vector<std::string> zips = make_zips({
      R"py(
z.writestr("Version", b"1.0")
z.writestr("Report/Layout", b'{"sections":[]}' * 50)
)py",
      R"py(
z.writestr("Report/Layout", b"{}")
raw(b"secret", b"data", flags=0x1)
)py",
      R"py(
z.writestr("Report/Layout", b"{}")
bad_crc("Report/Layout")
)py",
      R"py(
z.writestr("Report/Layout", b"{}")
z.writestr("DataModelSchema", b"{}", STORED)
bad_crc("DataModelSchema")
)py",
      R"py(z.writestr("Report/Layout", b"{}", zipfile.ZIP_BZIP2))py",
      "",
  });
  const std::string& good = zips[0];
  std::string bad_signature = good;
  bad_signature[0] = 'Q';  // the first entry's local header
  std::string bad_deflate = good;
  std::size_t layout_data = good.find("Report/Layout") + 13;
  for (std::size_t i = 0; i < 8; ++i) bad_deflate[layout_data + i] = '\xFF';

  const std::vector<Damage> cases = {
      {"empty", "", PbixError::Kind::NotAContainer, "too few"},
      {"a few bytes", "PK\x05\x06", PbixError::Kind::NotAContainer, "too few"},
      {"text", std::string(200, 'x'), PbixError::Kind::NotAContainer, "no end of central"},
      {"truncated", good.substr(0, good.size() / 2), PbixError::Kind::NotAContainer, ""},
      {"cut before its end record", good.substr(0, good.size() - 1), PbixError::Kind::NotAContainer,
       ""},
      {"bad local header", bad_signature, PbixError::Kind::NotAContainer, "entry 0"},
      {"bad deflate data", bad_deflate, PbixError::Kind::Io, "Report/Layout"},
      {"encrypted entry, never read", zips[1], PbixError::Kind::NotAContainer,
       "entry 1 is encrypted"},
      {"bad CRC in the layout", zips[2], PbixError::Kind::Io, "CRC-32"},
      {"bad CRC in the schema", zips[3], PbixError::Kind::Io, "DataModelSchema: CRC-32"},
      {"unsupported method", zips[4], PbixError::Kind::Io, "method 12"},
      {"empty archive", zips[5], PbixError::Kind::NoLayout, ""},
  };
  for (const Damage& c : cases) {
    auto r = decode(c.zip);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().to_string();
    EXPECT_NE(r.error().to_string().find(c.text), std::string::npos)
        << c.what << ": " << r.error().to_string();
  }
}

TEST(DecodePbix, DamageInAnEntryThatIsNotReadGoesUnnoticed) {
  auto r = decode(make_zip(R"py(
z.writestr("Report/Layout", b"{}")
z.writestr("DataModel", b"x" * 100)
bad_crc("DataModel")
)py"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
}

TEST(DecodePbix, DeclaredSizesThatCannotBeHonouredGiveIo) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5 * 2**40", "over the limit"},
      {"2**32 + 1", "over the limit"},
      {"10**7", "more than its"},
      {"3", "more than its declared 3 bytes"},
  };
  std::vector<std::string> bodies;
  for (const auto& c : cases) {
    bodies.push_back(fmt::format(R"py(
z.writestr("Report/Layout", b'{{"v":"' + b"a" * 400 + b'"}}')
declare_size("Report/Layout", {})
)py",
                                 c.first));
  }
  const std::vector<std::string> zips = make_zips(bodies);
  for (std::size_t i = 0; i < zips.size(); ++i) {
    const auto& [size, text] = cases[i];
    auto r = decode(zips[i]);
    ASSERT_FALSE(r.has_value()) << size;
    EXPECT_EQ(r.error().kind(), PbixError::Kind::Io) << size;
    EXPECT_NE(r.error().to_string().find(text), std::string::npos) << r.error().to_string();
  }
}

TEST(DecodePbix, HugeDeclaredSizeOfAPartNotReadIsOnlyListed) {
  auto r = decode(make_zip(R"py(
z.writestr("Report/Layout", b"{}")
z.writestr("DataModel", b"x" * 10, STORED)
declare_size("DataModel", 5 * 2**30)
)py"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->parts[1], (Part{"DataModel", 5368709120, false}));
}

TEST(DecodePbix, UnreadableSchemaLeavesTheModelEmpty) {
  const std::vector<const char*> schemas = {
      R"(b"not json")",     R"(b'{"tables":[]}')",        R"(b"[1,2]")",
      R"(b'{"model":[]}')", R"(b"[" * 128 + b"]" * 128)",
  };
  // Only a schema that is not JSON at all is said to be unreadable, in the reader's words.
  const std::vector<std::optional<std::string>> errors = {
      json::parse("not json").error().to_string(), std::nullopt, std::nullopt, std::nullopt,
      json::parse(std::string(128, '[') + std::string(128, ']')).error().to_string()};
  std::vector<std::string> bodies;
  for (const char* schema : schemas) {
    bodies.push_back(fmt::format(R"py(
z.writestr("Report/Layout", b"{{}}")
z.writestr("DataModelSchema", {})
)py",
                                 schema));
  }
  const std::vector<std::string> zips = make_zips(bodies);
  for (std::size_t i = 0; i < zips.size(); ++i) {
    auto r = decode(zips[i]);
    ASSERT_TRUE(r.has_value()) << schemas[i] << ": " << r.error().to_string();
    EXPECT_EQ(r->model, Model{}) << schemas[i];
    EXPECT_EQ(r->schema_error, errors[i]) << schemas[i];
    EXPECT_TRUE(r->parts[1].extracted);
  }
}

TEST(DecodePbix, WritesTheRequestOfARealContainerByteForByte) {
  const std::string zip = make_zip(R"py(
z.writestr("Report/Layout", utf16le('{"z":1.50,"a":[1E2,-3],"z":"last"}'))
z.writestr("DataModelSchema", utf16le(
    '{"model":{"tables":[{"name":"T\\t","columns":[{"name":"c","dataType":"int64"}],'
    '"measures":[{"name":"m","expression":"1"}]}],'
    '"relationships":[{"fromTable":"T","fromColumn":"c","toTable":"U","toColumn":"d"}]}}'))
)py");
  auto r = decode(zip, R"(C:\copies\Sales (Tessarovine).pbit)");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(to_json(*r),
            fmt::format(R"({{"schema_version":1,"decoder_version":"tessarovine-pbix/0.2.1",)"
                        R"("source":{{"file_name":"Sales (Tessarovine).pbit","byte_len":{},)"
                        R"("sha256":"{}"}},)"
                        R"("model":{{"tables":[{{"name":"T\t","columns":[)"
                        R"({{"name":"c","data_type":"int64","is_calculated":false}}],)"
                        R"("is_hidden":false}}],)"
                        R"("measures":[{{"name":"m","table":"T\t","expression":"1"}}],)"
                        R"("relationships":[{{"from_table":"T","from_column":"c","to_table":"U",)"
                        R"("to_column":"d","is_active":true}}]}},)"
                        R"("report_layout":{{"z":"last","a":[100.0,-3]}},)"
                        R"("parts":[{{"name":"Report/Layout","byte_len":68,"extracted":true}},)"
                        R"({{"name":"DataModelSchema","byte_len":{},"extracted":true}}]}})",
                        zip.size(), platform::hex_lower(platform::sha256(as_bytes(zip))),
                        r->parts[1].byte_len));
}

TEST(DecodePbix, FileNameIsTheTextAfterTheLastSeparator) {
  const std::string zip = make_zip(R"py(z.writestr("Report/Layout", b"{}"))py");
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"(C:\Users\ana\Downloads\Sales (Tessarovine).pbix)", "Sales (Tessarovine).pbix"},
      {"/home/ana/Sales.pbit", "Sales.pbit"},
      {R"(C:\Users/ana\work/Sales.pbix)", "Sales.pbix"},
      {R"(/home/ana\odd/name\Sales.pbix)", "Sales.pbix"},
      {"Sales.pbix", "Sales.pbix"},
      {R"(C:\work\)", ""},
      {"", ""},
  };
  for (const auto& [path, name] : cases) {
    auto r = decode(zip, path);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->source.file_name, name) << path;
  }
}

}  // namespace
}  // namespace tessarovine::pbix
