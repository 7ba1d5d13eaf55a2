/*
 * Tests `decode_pbix` on archives built in memory with `ZipWriter`. Each test builds an archive
 * from chosen parts, names, sizes or damage, decodes it, and checks the request's source fields,
 * the `parts` listing, the layout and model, or the error's kind and text. The later tests drive
 * the decoder's limits: the ratio grace shared between parts, the cap on the total extracted size,
 * the memory bound, cancellation before and during a parse, and a memory failure under a capped
 * address space in a death test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/pbix/testing/hostile_files.hpp"
#include "tessarovine/pbix/testing/zip_writer.hpp"
#include "tessarovine/platform/sha256.hpp"
#include "tessarovine/platform/testing/address_space.hpp"
#include "tessarovine/version.hpp"

namespace tessarovine::pbix {

// Lets GoogleTest print a `Part` as name, size and extracted flag when an expectation on parts
// fails.
void PrintTo(const Part& p, std::ostream* os) {
  *os << "{\"" << p.name << "\", " << p.byte_len << ", " << p.extracted << "}";
}

namespace {

namespace json = platform::json;
using testing::as_bytes;
using testing::kStored;
using testing::RawEntry;
using testing::utf16be;
using testing::utf16le;
using testing::ZipWriter;

// Every decode gets a file path, and this one is used where the name does not matter.
std::expected<AnalysisRequest, PbixError> decode(const std::string& zip,
                                                 std::string_view path = "model.pbix") {
  return decode_pbix(path, as_bytes(zip));
}

// A parse failure is reported with the text and yields an empty document, so the comparison that
// follows also fails.
json::Document parsed(std::string_view text) {
  auto v = json::parse_document(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Document();
}

// An archive holding only the layout, with `add`'s default method.
std::string layout_zip(std::string_view layout) {
  ZipWriter z;
  z.add("Report/Layout", layout);
  return z.finish();
}

// The output is fixed for a given seed, so failures can be reproduced.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

std::vector<std::string> names_of(const AnalysisRequest& r) {
  std::vector<std::string> names;
  for (const Part& p : r.parts) names.push_back(p.name);
  return names;
}

// The layout "{}" is the smallest part the decoder accepts, and the model stays empty without a
// schema.
TEST(DecodePbix, LayoutAloneGivesEmptyModelAndOnePart) {
  const std::string zip = layout_zip("{}");
  auto r = decode(zip, "/home/ana/Downloads/model (Tessarovine).pbix");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->schema_version, 1u);
  EXPECT_EQ(r->decoder_version, "tessarovine-pbix/" TESSAROVINE_VERSION);
  // The file name is only what follows the last separator of the path.
  EXPECT_EQ(r->source.file_name, "model (Tessarovine).pbix");
  EXPECT_EQ(r->source.byte_len, zip.size());
  EXPECT_EQ(r->source.sha256, platform::hex_lower(platform::sha256(as_bytes(zip))));
  EXPECT_EQ(json::to_compact(r->report_layout.root()), "{}");
  EXPECT_TRUE(r->model.tables.empty());
  EXPECT_TRUE(r->model.measures.empty());
  EXPECT_TRUE(r->model.relationships.empty());
  EXPECT_EQ(r->model.column_count(), 0u);
  // A part's size is its uncompressed size: 2 for "{}".
  EXPECT_EQ(r->parts, (std::vector<Part>{{"Report/Layout", 2, true}}));
}

// Large files are digested beside the rest of the decode.
TEST(DecodePbix, DigestCoversALargeFileWhole) {
  // One of each byte value, so the stored model contains every byte.
  std::string every_byte(256, '\0');
  for (std::size_t i = 0; i < every_byte.size(); ++i) every_byte[i] = static_cast<char>(i);
  std::string model;
  model.reserve((std::size_t{17} << 20) + every_byte.size());
  // (17 << 12) + 1 copies of 256 bytes give 17 MiB plus 256 bytes, which makes the archive larger
  // than 17 MiB.
  for (std::size_t i = 0; i < (std::size_t{17} << 12) + 1; ++i) model += every_byte;
  ZipWriter z;
  z.add("Report/Layout", "{}");
  z.add("DataModel", model, kStored);
  std::string zip = z.finish();
  ASSERT_GT(zip.size(), std::size_t{17} << 20);
  auto r = decode(zip);
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->source.byte_len, zip.size());
  EXPECT_EQ(r->source.sha256, platform::hex_lower(platform::sha256(as_bytes(zip))));
  // The middle byte falls inside the stored model's data, since the layout entry is tiny; the
  // model is never read.
  zip[zip.size() / 2] ^= 1;  // unread data: the decode still succeeds, the digest changes
  auto changed = decode(zip);
  ASSERT_TRUE(changed.has_value());
  EXPECT_NE(changed->source.sha256, r->source.sha256);
}

// The shape of every real file: both parts UTF-16 LE without a mark, the model stored beside.
TEST(DecodePbix, ReadsAFileShapedLikePowerBiWritesIt) {
  // The entries are added in this order so the test can check that parts keep archive order.
  ZipWriter z;
  z.add("Version", utf16le(u"1.28"));
  z.add("[Content_Types].xml", R"(<?xml version="1.0"?><Types/>)");
  z.add("DataModel", random_bytes(5000, 1), kStored);
  z.add("Report/Layout",
        utf16le(u"{\"id\":0,\"sections\":[{\"name\":\"Ü\",\"visualContainers\":[]}]}"));
  z.add("DataModelSchema", utf16le(uR"json({"name":"x","compatibilityLevel":1550,"model":{
  "tables":[{"name":"Sales","columns":[{"name":"Amount","dataType":"decimal"},
                                       {"name":"Double","dataType":"decimal","expression":"2"}],
             "measures":[{"name":"Total","expression":["SUM(","  Sales[Amount])"]}]},
            {"name":"Date","isHidden":true,"columns":[{"name":"Day","dataType":"dateTime"}]}],
  "relationships":[{"name":"r1","fromTable":"Sales","fromColumn":"Day","toTable":"Date",
                    "toColumn":"Day","isActive":false}]}})json"));
  z.add("SecurityBindings", random_bytes(64, 2), kStored);
  auto r = decode(z.finish());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(r->report_layout,
            parsed(R"({"id":0,"sections":[{"name":"Ü","visualContainers":[]}]})"));
  // Every entry is listed, extracted or not, in archive order.
  EXPECT_EQ(names_of(*r),
            (std::vector<std::string>{"Version", "[Content_Types].xml", "DataModel",
                                      "Report/Layout", "DataModelSchema", "SecurityBindings"}));
  // A stored model is listed with its 5000 bytes but is not extracted.
  EXPECT_EQ(r->parts[2], (Part{"DataModel", 5000, false}));
  EXPECT_TRUE(r->parts[3].extracted);
  EXPECT_TRUE(r->parts[4].extracted);
  ASSERT_EQ(r->model.tables.size(), 2u);
  EXPECT_EQ(r->model.column_count(), 3u);
  EXPECT_EQ(r->model.tables[1].name, "Date");
  EXPECT_TRUE(r->model.tables[1].is_hidden);
  // A column with an expression is calculated.
  EXPECT_TRUE(r->model.tables[0].columns[1].is_calculated);
  ASSERT_EQ(r->model.measures.size(), 1u);
  // A measure's expression given as an array of lines is joined with newlines.
  EXPECT_EQ(r->model.measures[0].expression, "SUM(\n  Sales[Amount])");
  EXPECT_EQ(r->model.measures[0].table, "Sales");
  ASSERT_EQ(r->model.relationships.size(), 1u);
  EXPECT_FALSE(r->model.relationships[0].is_active);
  EXPECT_EQ(r->model.relationships[0].to_table, "Date");
}

// One layout case: a label for failure messages and the raw bytes of the part.
struct LayoutBytes {
  const char* what;
  std::string bytes;
};

// Every case holds the same JSON value, so each must decode to the same document.
TEST(DecodePbix, LayoutParsesInEveryEncodingAPowerBiFileMayUse) {
  const std::u16string json = u"{\"a\":[1]}";
  const std::vector<LayoutBytes> layouts = {
      {"UTF-8", R"({"a":[1]})"},
      {"UTF-8 mark", "\xEF\xBB\xBF{\"a\":[1]}"},
      {"three UTF-8 marks", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF{\"a\":[1]}"},
      {"UTF-16 LE mark", "\xFF\xFE" + utf16le(json)},
      {"UTF-16 LE mark, then two U+FEFF", "\xFF\xFE" + utf16le(u"\uFEFF\uFEFF" + json)},
      {"UTF-16 BE mark", "\xFE\xFF" + utf16be(json)},
      {"UTF-16 LE without a mark", utf16le(json)},
      {"UTF-16 BE without a mark", utf16be(json)},
      {"UTF-16 LE, odd last byte", "\xFF\xFE" + utf16le(json + u" ") + "\x0A"},
      {"UTF-16 LE, blanks around", utf16le(u" \t\r\n" + json + u"\n")},
  };
  // Each case gets its own archive; a failure names the case.
  for (const LayoutBytes& layout : layouts) {
    auto r = decode(layout_zip(layout.bytes));
    ASSERT_TRUE(r.has_value()) << layout.what << ": " << r.error().to_string();
    EXPECT_EQ(r->report_layout, parsed(R"({"a":[1]})")) << layout.what;
  }
}

// 128 levels of nesting must be refused while 127 parse, which places the depth limit between
// them.
TEST(DecodePbix, LayoutThatIsNotJsonIsRefusedWithTheReadersText) {
  const std::vector<LayoutBytes> layouts = {
      {"empty", ""},
      {"unclosed", "{"},
      {"trailing text", "{} x"},
      {"two values", "{}{}"},
      {"single quotes", utf16le(u"{'a':1}")},
      {"128 levels", std::string(128, '[') + std::string(128, ']')},
  };
  // The text check also keeps the reader's own detail after the fixed prefix.
  for (const LayoutBytes& layout : layouts) {
    auto r = decode(layout_zip(layout.bytes));
    ASSERT_FALSE(r.has_value()) << layout.what;
    EXPECT_EQ(r.error().kind(), PbixError::Kind::LayoutNotJson) << layout.what;
    EXPECT_TRUE(r.error().to_string().starts_with("Report/Layout was not valid JSON: "));
    EXPECT_FALSE(r.error().detail().empty());
  }
}

// One level less than the refused 128.
TEST(DecodePbix, LayoutNestedBelowTheDepthLimitParses) {
  auto r = decode(layout_zip(std::string(127, '[') + std::string(127, ']')));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
}

// "z" keeps its first position but takes the value 3 given last.
TEST(DecodePbix, LayoutKeepsMemberOrderAndTheLastValueOfARepeatedKey) {
  auto r = decode(layout_zip(R"({"z":1,"a":2,"z":3})"));
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  EXPECT_EQ(json::to_compact(r->report_layout.root()), R"({"z":3,"a":2})");
}

// Names that differ in case, separator or a trailing slash are not the layout or the schema, so an
// archive of them alone has no layout.
TEST(DecodePbix, OnlyTheExactNamesAreExtracted) {
  ZipWriter near_names;
  near_names.add("report/layout", "{}");
  near_names.add("Report\\Layout", "{}");
  near_names.add("Report/Layout/", "");
  near_names.add("datamodelschema", "{}");
  auto r = decode(near_names.finish());
  // The near names are listed but not extracted, and only the exact name is.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PbixError::no_layout());
  EXPECT_EQ(r.error().to_string(), "no Report/Layout part in the pbix");

  ZipWriter with_layout;
  with_layout.add("report/layout", "[]");
  with_layout.add("Report\\Layout", "[]");
  with_layout.add("Report/Layout", "{}");
  auto ok = decode(with_layout.finish());
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(ok->parts, (std::vector<Part>{
                           {"report/layout", 2, false},
                           {"Report\\Layout", 2, false},
                           {"Report/Layout", 2, true},
                       }));
}

TEST(DecodePbix, NamesAreDecodedFromTheCentralDirectoryBytes) {
  // An Info-ZIP Unicode path field that a reader honouring it would take as the name.
  std::string unicode_path = "\x01";
  // The extra field holds a version byte, the CRC of "plain" little-endian, and another name. The
  // name must still come from the directory's own bytes.
  const std::uint32_t crc = testing::crc32("plain");
  // The CRC goes out low byte first.
  for (int shift = 0; shift < 32; shift += 8) unicode_path += static_cast<char>(crc >> shift);
  unicode_path += "Ersatz";
  // The field is an id, a 16-bit length (one byte here, then zero) and the body.
  const std::string unicode_path_extra =
      std::string("\x75\x70", 2) + static_cast<char>(unicode_path.size()) + '\0' + unicode_path;

  ZipWriter z;
  z.add("Report/Layout", "{}");
  z.add(RawEntry{.name = "caf\x82 \xE1\xB0\xDB", .data = ""});  // code page 437
  // The literal is split because a hex escape is greedy: "\x9Cb" would be read as a single escape.
  z.add(RawEntry{.name = "\xC3\x9C"
                         "bersicht",
                 .data = ""});  // UTF-8, no flag
  z.add(
      "Tabellen/\xC3\x9C"
      "bersicht",
      "");  // flagged by the writer
  // The UTF-8 flag is set on bytes that are not UTF-8, and each of the two bad bytes comes out as
  // its own replacement sequence.
  z.add(RawEntry{.name = "bad \xFF\xFE end", .data = "", .flags = testing::kFlagUtf8});
  // The decoder must ignore this extra field and keep "plain".
  z.add(RawEntry{.name = "plain", .data = "", .extra = unicode_path_extra});
  z.add(RawEntry{.name = "", .data = "nameless"});
  z.add("DAXQueries/Query%201.dax", "");
  auto r = decode(z.finish());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // Without the flag, names are read as code page 437, so UTF-8 bytes come out as other
  // characters; with the flag they are read as UTF-8.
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
  // An empty name is a part like any other, listed with its 8 bytes.
  EXPECT_EQ(r->parts[6], (Part{"", 8, false}));
}

// The second "a" and the second layout replace their earlier records in place, while "b" keeps its
// place between them.
TEST(DecodePbix, RepeatedNameKeepsItsFirstPositionAndItsLastRecord) {
  ZipWriter z;
  z.add("a", "1");
  z.add("Report/Layout", R"({"v":1})");
  z.add("b", "");
  z.add("a", "12345");
  z.add("Report/Layout", R"({"v":22})");
  auto r = decode(z.finish());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // "a" has 5 bytes, from its last record, and the layout has 8, from `{"v":22}`.
  EXPECT_EQ(r->parts, (std::vector<Part>{
                          {"a", 5, false},
                          {"Report/Layout", 8, true},
                          {"b", 0, false},
                      }));
  EXPECT_EQ(r->report_layout, parsed(R"({"v":22})"));
}

// All three entries and the directory use Zip64 fields and end records.
TEST(DecodePbix, Zip64RecordsAreRead) {
  ZipWriter z;
  z.use_zip64();
  z.add("Version", "1.0");
  z.add("Report/Layout", R"({"v":1})");
  z.add("DataModelSchema", utf16le(uR"({"model":{"tables":[{"name":"T"}]}})"));
  auto r = decode(z.finish());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // 70 bytes is the schema's 35 characters in UTF-16.
  EXPECT_EQ(r->parts, (std::vector<Part>{
                          {"Version", 3, false},
                          {"Report/Layout", 7, true},
                          {"DataModelSchema", 70, true},
                      }));
  ASSERT_EQ(r->model.tables.size(), 1u);
  EXPECT_EQ(r->model.tables[0].name, "T");
}

// One damaged archive, the kind of error expected, and a piece of its text.
struct Damage {
  const char* what;
  std::string zip;
  PbixError::Kind kind;
  // An empty piece is found in any text, so it checks only the kind.
  const char* text;  // a piece of the error text
};

// The repeated sections make the layout long enough that 8 damaged bytes fall inside its data.
TEST(DecodePbix, DamagedContainersGiveTheErrorOfTheirKind) {
  std::string sections;
  for (int i = 0; i < 50; ++i) sections += R"({"sections":[]})";
  ZipWriter good_zip;
  good_zip.add("Version", "1.0");
  good_zip.add("Report/Layout", sections);
  const std::string good = good_zip.finish();
  std::string bad_signature = good;
  // Byte 0 starts the first local header's signature.
  bad_signature[0] = 'Q';  // the first entry's local header
  std::string bad_deflate = good;
  // The first match is in the local header, not the central record that comes later; the name has
  // 13 bytes and no extra field follows it, so the data starts right after.
  const std::size_t layout_data = good.find("Report/Layout") + 13;
  for (std::size_t i = 0; i < 8; ++i) bad_deflate[layout_data + i] = '\xFF';

  ZipWriter encrypted;
  encrypted.add("Report/Layout", "{}");
  // The second entry is encrypted; it is refused even though nothing reads it, and the error names
  // its index.
  encrypted.add(RawEntry{.name = "secret", .data = "data", .flags = testing::kFlagEncrypted});
  ZipWriter bad_layout_crc;
  // `add` returns the record's index, which `damage_crc` takes.
  bad_layout_crc.damage_crc(bad_layout_crc.add("Report/Layout", "{}"));
  ZipWriter bad_schema_crc;
  bad_schema_crc.add("Report/Layout", "{}");
  bad_schema_crc.damage_crc(bad_schema_crc.add("DataModelSchema", "{}", kStored));
  ZipWriter bzip2;
  bzip2.add(RawEntry{.name = "Report/Layout", .data = "BZh91AY&SY", .method = 12});

  // Archives with no or unreadable end records are NotAContainer, damage inside read parts is Io,
  // and an archive without a layout is NoLayout.
  const std::vector<Damage> cases = {
      {"empty", "", PbixError::Kind::NotAContainer, "too few"},
      {"a few bytes", "PK\x05\x06", PbixError::Kind::NotAContainer, "too few"},
      {"text", std::string(200, 'x'), PbixError::Kind::NotAContainer, "no end of central"},
      {"truncated", good.substr(0, good.size() / 2), PbixError::Kind::NotAContainer, ""},
      {"cut before its end record", good.substr(0, good.size() - 1), PbixError::Kind::NotAContainer,
       ""},
      {"bad local header", bad_signature, PbixError::Kind::NotAContainer, "entry 0"},
      {"bad deflate data", bad_deflate, PbixError::Kind::Io, "Report/Layout"},
      {"encrypted entry, never read", encrypted.finish(), PbixError::Kind::NotAContainer,
       "entry 1 is encrypted"},
      {"bad CRC in the layout", bad_layout_crc.finish(), PbixError::Kind::Io, "CRC-32"},
      {"bad CRC in the schema", bad_schema_crc.finish(), PbixError::Kind::Io,
       "DataModelSchema: CRC-32"},
      {"unsupported method", bzip2.finish(), PbixError::Kind::Io, "method 12"},
      {"empty archive", ZipWriter().finish(), PbixError::Kind::NoLayout, ""},
  };
  for (const Damage& c : cases) {
    auto r = decode(c.zip);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().to_string();
    // The piece must appear in the error text; the case label and the full text are printed when
    // it does not.
    EXPECT_NE(r.error().to_string().find(c.text), std::string::npos)
        << c.what << ": " << r.error().to_string();
  }
}

// The decoder checks CRCs only for the parts it reads, and the model is never read.
TEST(DecodePbix, DamageInAnEntryThatIsNotReadGoesUnnoticed) {
  ZipWriter z;
  z.add("Report/Layout", "{}");
  // The damage is made on the record that `add` returns.
  z.damage_crc(z.add("DataModel", std::string(100, 'x')));
  auto r = decode(z.finish());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
}

TEST(DecodePbix, DeclaredSizesThatCannotBeHonouredGiveIo) {
  // The first two sizes need more than 32 bits; the last declares fewer bytes than the layout's
  // 400-odd bytes inflate to.
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {std::uint64_t{5} << 40, "Report/Layout is too large to decode"},
      {(std::uint64_t{1} << 32) + 1, "Report/Layout is too large to decode"},
      {10'000'000, "more than its"},
      {3, "more than its declared 3 bytes"},
  };
  for (const auto& [size, text] : cases) {
    ZipWriter z;
    // Only the central record declares the false size; the data and the local header are
    // unchanged.
    z.declare_size(z.add("Report/Layout", R"({"v":")" + std::string(400, 'a') + R"("})"), size);
    auto r = decode(z.finish());
    ASSERT_FALSE(r.has_value()) << size;
    EXPECT_EQ(r.error().kind(), PbixError::Kind::Io) << size;
    EXPECT_NE(r.error().to_string().find(text), std::string::npos) << r.error().to_string();
  }
}

// A part that is not read is listed with its declared size and never inflated.
TEST(DecodePbix, HugeDeclaredSizeOfAPartNotReadIsOnlyListed) {
  ZipWriter z;
  z.add("Report/Layout", "{}");
  z.declare_size(z.add("DataModel", std::string(10, 'x'), kStored), std::uint64_t{5} << 30);
  auto r = decode(z.finish());
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // 5 << 30 is 5368709120. It does not fit 32 bits, so the writer puts it in a Zip64 extra field
  // of the central record.
  EXPECT_EQ(r->parts[1], (Part{"DataModel", 5368709120, false}));
}

// Each schema is a valid archive part whose text does not give a model.
TEST(DecodePbix, UnreadableSchemaLeavesTheModelEmpty) {
  const std::vector<std::string> schemas = {
      "not json",
      R"({"tables":[]})",
      "[1,2]",
      R"({"model":[]})",
      std::string(128, '[') + std::string(128, ']'),
  };
  // Only a schema that is not JSON at all is said to be unreadable, in the reader's words.
  const std::vector<std::optional<std::string>> errors = {
      json::parse("not json").error().to_string(), std::nullopt, std::nullopt, std::nullopt,
      json::parse(std::string(128, '[') + std::string(128, ']')).error().to_string()};
  // The decode must succeed for each schema, and only the schema error differs.
  for (std::size_t i = 0; i < schemas.size(); ++i) {
    ZipWriter z;
    z.add("Report/Layout", "{}");
    z.add("DataModelSchema", schemas[i]);
    auto r = decode(z.finish());
    ASSERT_TRUE(r.has_value()) << schemas[i] << ": " << r.error().to_string();
    EXPECT_EQ(r->model, Model{}) << schemas[i];
    EXPECT_EQ(r->schema_error, errors[i]) << schemas[i];
    // A schema that gives no model is still read, so it is marked extracted.
    EXPECT_TRUE(r->parts[1].extracted);
  }
}

// Checks the whole JSON output of a decode, so any change to field order, names or number text
// shows up here.
TEST(DecodePbix, WritesTheRequestOfARealContainerByteForByte) {
  ZipWriter z;
  // The repeated "z" and the numbers check that the layout keeps the last value at the first
  // position, prints 1E2 as 100.0 and 0 for -0, and keeps -0.0.
  z.add("Report/Layout", utf16le(uR"({"z":1.50,"a":[1E2,-3,-0,-0.0],"z":"last"})"));
  z.add(
      "DataModelSchema",
      utf16le(
          uR"({"model":{"tables":[{"name":"T\t","columns":[{"name":"c","dataType":"int64"}],)"
          uR"("measures":[{"name":"m","expression":"1"}]}],)"
          uR"("relationships":[{"fromTable":"T","fromColumn":"c","toTable":"U","toColumn":"d"}]}})"));
  const std::string zip = z.finish();
  auto r = decode(zip, R"(C:\copies\Sales (Tessarovine).pbit)");
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  // Doubled braces are literal braces for `fmt::format`; the archive's size, digest and the
  // schema's byte length are filled in, the layout's 84 is its 42 characters in UTF-16.
  EXPECT_EQ(
      to_json(*r),
      fmt::format(
          R"({{"schema_version":1,"decoder_version":"tessarovine-pbix/)" TESSAROVINE_VERSION R"(",)"
          R"("source":{{"file_name":"Sales (Tessarovine).pbit","byte_len":{},)"
          R"("sha256":"{}"}},)"
          R"("model":{{"tables":[{{"name":"T\t","columns":[)"
          R"({{"name":"c","data_type":"int64","is_calculated":false}}],)"
          R"("is_hidden":false}}],)"
          R"("measures":[{{"name":"m","table":"T\t","expression":"1"}}],)"
          R"("relationships":[{{"from_table":"T","from_column":"c","to_table":"U",)"
          R"("to_column":"d","is_active":true}}]}},)"
          R"("report_layout":{{"z":"last","a":[100.0,-3,0,-0.0]}},)"
          R"("parts":[{{"name":"Report/Layout","byte_len":84,"extracted":true}},)"
          R"({{"name":"DataModelSchema","byte_len":{},"extracted":true}}]}})",
          zip.size(), platform::hex_lower(platform::sha256(as_bytes(zip))), r->parts[1].byte_len));
}

// Both slash and backslash count as separators, mixed in any order.
TEST(DecodePbix, FileNameIsTheTextAfterTheLastSeparator) {
  const std::string zip = layout_zip("{}");
  // A path that ends in a separator, or an empty path, gives an empty file name.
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

// A decode asked to stop ends with the cancel result, whatever the file: sound or damaged, small
// or with parts and a digest worked on beside.
TEST(DecodePbix, SetCancelFlagEndsTheDecodeWithTheCancelResult) {
  // Parts large enough for the decoder to work on them and on the digest side by side.
  ZipWriter large;
  large.add("Report/Layout",
            utf16le(u"{\"a\":\"" + std::u16string(std::size_t{1} << 20, u'x') + u"\"}"));
  large.add("DataModelSchema",
            R"({"model":{"v":")" + std::string(std::size_t{2} << 20, 'y') + R"("}})");
  large.add("DataModel", std::string(std::size_t{17} << 20, 'z'), kStored);
  const std::vector<std::pair<const char*, std::string>> files = {
      {"a layout alone", layout_zip("{}")},
      {"parts and a digest beside", large.finish()},
      {"no container", "not a zip"},
      {"an empty archive", ZipWriter().finish()},
  };
  // The flag is set before any call, so the cancel result must come before any other error, such
  // as no container or no layout.
  const std::atomic<bool> cancel{true};
  for (const auto& [what, zip] : files) {
    // Both overloads are checked, with a known digest and without one.
    for (const bool known_digest : {false, true}) {
      auto r = known_digest ? decode_pbix("m.pbix", as_bytes(zip), std::string(64, '0'), &cancel)
                            : decode_pbix("m.pbix", as_bytes(zip), &cancel);
      ASSERT_FALSE(r.has_value()) << what;
      EXPECT_EQ(r.error(), PbixError::cancelled()) << what;
      EXPECT_EQ(r.error().to_string(), "the decode was cancelled") << what;
    }
  }
}

// An array of `count` strings of `size` letters: text that is cheap to make and to parse.
std::string strings_array(std::size_t count, std::size_t size) {
  // Each item is the 10 letters and two quotes; with a comma that is 13 bytes each, about 58.5 MB
  // for 4.5 million items.
  const std::string item = '"' + std::string(size, 'x') + '"';
  std::string text = "[";
  // Reserved once so that building the text does not dominate the test's time.
  text.reserve(count * (item.size() + 1) + 1);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += item;
  }
  return text + "]";
}

// Processor time of the whole process, which a busy machine does not stretch as it does the
// time on the clock.
double processor_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// A flag set while a long parse runs ends the decode at the parse's next look at it, long before
// the parse would have ended. The decode runs on the calling thread alone (a layout, its digest
// given); its work is measured in processor time: the flag is set once it has done half of what
// the whole decode takes, the text's check and a part of its parse, and it must end before it has
// done three quarters.
TEST(DecodePbix, CancelDuringALongParseEndsTheDecodeWithinItsNextStep) {
  // Stored, so the decoder spends its time on the text and not on inflating it.
  ZipWriter z;
  z.add("Report/Layout", strings_array(4'500'000, 10), kStored);  // 14 steps of text
  const std::string zip = z.finish();
  const std::string digest(64, '0');
  const double started = processor_seconds();
  // A digest given means none is computed, which keeps the decode on this thread; this run sets
  // the time the whole decode takes.
  ASSERT_TRUE(decode_pbix("m.pbix", as_bytes(zip), digest).has_value());
  const double whole = processor_seconds() - started;

  std::atomic<bool> cancel{false};
  const double start = processor_seconds();
  // The thread waits until the process has used half the decode's processor time, then sets the
  // flag.
  std::thread asker([&] {
    while (processor_seconds() - start < whole / 2) std::this_thread::yield();
    cancel = true;
  });
  auto r = decode_pbix("m.pbix", as_bytes(zip), digest, &cancel);
  const double took = processor_seconds() - start;
  asker.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), PbixError::cancelled());
  // The decode must stop well before its full time, at no more than three quarters.
  EXPECT_LT(took, whole * 3 / 4) << took << " s of processor time, of " << whole << " s";
}

// A refusal for memory past the bound says what it would take, and how much of the bound of a
// file of this size was left for it: less.
void expect_past_the_bound(const std::string& error, std::uint64_t file_bytes) {
  // The groups are: an optional "more than ", the bytes needed, the bytes left, the bound, and the
  // file size.
  static const std::regex kRefusal(
      R"(would take (more than )?(\d+) bytes, and only (\d+) of the (\d+) bytes a file of )"
      R"((\d+) bytes may take to decode were left for it$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(error, m, kRefusal)) << error;
  // Reads a captured group as an unsigned number.
  const auto number = [&](int i) { return std::stoull(m[i].str()); };
  EXPECT_EQ(number(5), file_bytes) << error;
  EXPECT_EQ(number(4), decode_memory_bound(file_bytes)) << error;
  // A refusal must need more than was left.
  EXPECT_GT(number(2), number(3)) << error;
}

// Each of these small files would make a naive decoder take gigabytes; each ends with the
// outcome that keeps it within its budget (its peak memory is measured by bench/run-pbix-hostile).
TEST(DecodePbix, HostileFilesEndWithinTheirBudgets) {
  // Each hostile file either decodes or fails with its expected text.
  for (const testing::HostileFile& file : testing::hostile_files()) {
    auto r = decode(file.zip);
    if (file.error.empty()) {
      ASSERT_TRUE(r.has_value()) << file.what << ": " << r.error().to_string();
      // A successful decode's tree stays within 8 bytes per byte of layout text.
      EXPECT_LE(r->report_layout.tree_bytes(), 8 * file.layout_text_bytes) << file.what;
    } else {
      ASSERT_FALSE(r.has_value()) << file.what;
      const std::string error = r.error().to_string();
      EXPECT_NE(error.find(file.error), std::string::npos) << file.what << ": " << error;
      // Only refusals of memory past the bound carry the numbers that `expect_past_the_bound`
      // reads.
      if (error.find(" would take ") != std::string::npos) {
        expect_past_the_bound(error, file.zip.size());
      }
    }
  }
}

// Builds the exact text of a ratio refusal the same way the decoder wraps it, so the test compares
// whole messages.
std::string ratio_refusal(std::string_view name, std::uint64_t compressed, std::uint64_t declared) {
  return PbixError::io(fmt::format("{} is too large to decode: its {} compressed bytes would "
                                   "inflate to {} bytes, more than 200 times as many, and parts "
                                   "inflating that far may come to only 16777216 bytes together",
                                   name, compressed, declared))
      .to_string();
}

// Past the grace, shared by both parts, no part inflates to more than 200 times its compressed
// size; below the ratio a part may be as large as the other limits allow.
TEST(DecodePbix, PartsInflatingFarShareOneGrace) {
  // A deflate stream of `bytes - 2` spaces then "{}": valid JSON of exactly `bytes` bytes from a
  // stream of a few bytes.
  const auto blanks = [](std::uint64_t bytes) {
    return testing::deflate_repeat("", " ", bytes - 2, "{}");
  };
  // Sizes in inflated bytes; 0 means the case has no schema part.
  struct Case {
    std::uint64_t schema;  // bytes inflated, 0 for no schema
    std::uint64_t layout;
    const char* refused;  // the part refused, or none
  };
  // Each case sits exactly at the grace or one byte past it, alone or split between the two parts.
  const std::uint64_t grace = kHighRatioGraceBytes;
  // When the schema takes one byte more than half, it is still the layout that is refused: it is
  // the part whose size takes the total past the grace.
  for (const Case& c :
       {Case{0, grace, nullptr}, Case{0, grace + 1, "Report/Layout"},
        Case{grace / 2, grace / 2, nullptr}, Case{grace / 2, grace / 2 + 1, "Report/Layout"},
        Case{grace / 2 + 1, grace / 2, "Report/Layout"}}) {
    ZipWriter z;
    std::optional<testing::RepeatStream> schema;
    if (c.schema > 0) {
      schema = blanks(c.schema);
      z.add_deflated("DataModelSchema", schema->stream, schema->size, schema->crc32);
    }
    const testing::RepeatStream layout = blanks(c.layout);
    z.add_deflated("Report/Layout", layout.stream, layout.size, layout.crc32);
    auto r = decode(z.finish());
    const std::string what = fmt::format("schema {}, layout {}", c.schema, c.layout);
    if (c.refused == nullptr) {
      EXPECT_TRUE(r.has_value()) << what << ": " << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r.has_value()) << what;
    // The refusal quotes the layout's compressed and inflated sizes.
    EXPECT_EQ(r.error().to_string(), ratio_refusal(c.refused, layout.stream.size(), c.layout))
        << what;
  }

  // A layout of random text declared at exactly the ratio decodes (it inflates to less than it
  // declares, which the decoder allows); one byte more is refused.
  std::mt19937 random(7);
  std::string text = R"({"a":")";
  for (int i = 0; i < 200'000; ++i) text += static_cast<char>('a' + random() % 26);
  text += R"("})";
  ZipWriter z;
  const std::size_t record = z.add("Report/Layout", text);
  // What surrounds the data: its local header, its central record and the end record.
  const std::uint64_t compressed = z.finish().size() - (30 + 13) - (46 + 13) - 22;
  ASSERT_GT(compressed * 200, grace);
  // The size is changed in the central record only, so the same writer can be finished again with
  // another size.
  z.declare_size(record, compressed * 200);
  EXPECT_TRUE(decode(z.finish()).has_value());
  // One byte past 200 times the compressed size is refused with the full ratio message.
  z.declare_size(record, compressed * 200 + 1);
  auto over = decode(z.finish());
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().to_string(),
            ratio_refusal("Report/Layout", compressed, compressed * 200 + 1));
}

// The schema comes first and is read; the layout's declared size brings the total to the limit.
TEST(DecodePbix, ExtractedPartsTogetherStayUnderTheLimit) {
  // At the grace of parts inflating far, so that the schema is read.
  const testing::RepeatStream schema =
      testing::deflate_repeat("", " ", kHighRatioGraceBytes - 2, "{}");
  // The layout's declared size brings the total to exactly the limit.
  const std::uint64_t layout = kExtractedBytesLimit - schema.size;
  ZipWriter z;
  z.add_deflated("DataModelSchema", schema.stream, schema.size, schema.crc32);
  z.declare_size(z.add("Report/Layout", "{}"), layout);
  auto r = decode(z.finish());
  ASSERT_FALSE(r.has_value());
  // Reaching the limit is refused as well as going past it.
  EXPECT_EQ(r.error(), PbixError::io(fmt::format(
                           "Report/Layout is too large to decode: the extracted parts would come "
                           "to {} bytes, which reaches the limit of {} bytes",
                           kExtractedBytesLimit, kExtractedBytesLimit)));

  // Record 1 is the layout, added after the schema at record 0.
  z.declare_size(1, layout - 1);  // one byte under: the layout fails on its own
  auto under = decode(z.finish());
  ASSERT_FALSE(under.has_value());
  EXPECT_EQ(under.error().to_string().find("reaches the limit"), std::string::npos)
      << under.error().to_string();
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs all the address space
// Decodes `zip` with only `headroom` bytes of address space left, and exits 0 when the decode
// gives the Io of a layout whose memory cannot be had.
[[noreturn]] void decode_with_headroom(const std::string& zip, std::uint64_t layout_bytes,
                                       std::uint64_t headroom) {
  // The cap applies to the whole process, which is why this runs only inside the death test's
  // child.
  platform::testing::limit_address_space(headroom);
  auto r = decode(zip);
  const PbixError expected = PbixError::io(fmt::format(
      "Report/Layout is too large to decode: not enough memory for its {} bytes", layout_bytes));
  // Only the exact Io for the layout's memory counts; any other outcome is printed before the
  // exit.
  const bool io = !r.has_value() && r.error() == expected;
  if (!io) std::fprintf(stderr, "%s\n", r ? "decoded" : r.error().to_string().c_str());
  // `_Exit` skips destructors and exit handlers, so the child ends with its code under the capped
  // memory.
  std::_Exit(io ? 0 : 1);
}

// Under a limit on the address space: the inflate buffer cannot be had, or then the tree. The
// layout holds 64 Mi zeros after 1 MiB of text written as literals, which keeps it within the
// ratio limit; a stored data model of 48 MiB makes the file large enough for its tree.
TEST(DecodePbixDeathTest, MemoryThatCannotBeHadIsIo) {
  // About 1 MiB of letters, written as literals, keeps the layout's ratio within the limit.
  std::string head = R"({"pad":")";
  for (std::size_t i = 0; i < (std::size_t{1} << 20); ++i) head += static_cast<char>('a' + i % 26);
  head += R"(","zeros":[)";
  // 2^26 - 1 copies of "0," and the closing "0" make an array of 2^26 zeros.
  const testing::RepeatStream layout = testing::deflate_repeat(head, "0,", (1 << 26) - 1, "0]}");
  // The ratio limit must not refuse the layout first.
  ASSERT_LE(layout.size, kInflateRatioLimit * layout.stream.size());
  ZipWriter z;
  z.add_deflated("Report/Layout", layout.stream, layout.size, layout.crc32);
  // 48 MiB of stored zeros raise the file size, and with it the memory bound the decoder allows.
  z.add("DataModel", std::string(std::size_t{48} << 20, '\0'), kStored);
  const std::string zip = z.finish();
  // The bound must cover the file, the layout's text and 8 bytes for every two bytes of layout, so
  // the decoder's own bound is not what refuses it.
  ASSERT_GT(decode_memory_bound(zip.size()), zip.size() + layout.size + 8 * (layout.size / 2));
  // 32 MiB is less than the layout's own text; 400 MiB leaves room for the text but not for its
  // tree.
  for (const std::uint64_t headroom : {std::uint64_t{32} << 20, std::uint64_t{400} << 20}) {
    EXPECT_EXIT(decode_with_headroom(zip, layout.size, headroom), ::testing::ExitedWithCode(0), "")
        << headroom;
  }
}
#endif

}  // namespace
}  // namespace tessarovine::pbix
