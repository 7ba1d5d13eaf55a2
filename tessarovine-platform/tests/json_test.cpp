/*
 * Tests the JSON library: `parse` builds `Value` trees that keep members in input order and fold
 * repeated keys; the writers `to_compact`, `to_pretty`, `append_*` and `ObjectWriter` emit them;
 * `parse_document` builds a compact `Document` of `Node`s; and `DocumentReader` takes text in
 * pieces. The helpers `parsed`, `error_text` and `document` turn a failed parse into a test
 * failure or into its message. With a `MemoryBudget` passed through `ParseOptions`, a parse must
 * either keep exactly its tree's bytes taken or give back everything. It must also report refused
 * bytes and room.
 */
#include "tessarovine/platform/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tessarovine/platform/memory_budget.hpp"
#include "tessarovine/platform/testing/address_space.hpp"

namespace tessarovine::platform::json {
namespace {

// A failed parse is recorded with its message, and a null `Value` comes back so the test can go on
// to its other checks.
Value parsed(std::string_view text, ParseOptions options = {}) {
  auto value = parse(text, options);
  EXPECT_TRUE(value.has_value()) << text << ": " << value.error().to_string();
  return value ? *value : Value();
}

// Success gives the word "parsed", failure gives the error with its position, so one string
// comparison covers both outcomes.
std::string error_text(std::string_view text, ParseOptions options = {}) {
  auto value = parse(text, options);
  return value ? "parsed" : value.error().to_string();
}

// Builds `depth` levels around a single 1; for `{` each level is an object keyed "k", so
// nested('[', ']', 2) gives "[[1]]" and nested('{', '}', 1) gives {"k":1}.
std::string nested(char open, char close, std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open == '{' ? "{\"k\":" : "[";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonReader, KeepsMembersInInputOrder) {
  const Value v = parsed(R"({"zeta":1,"alpha":2,"mid":{"b":true,"a":null}})");
  EXPECT_EQ(to_compact(v), R"({"zeta":1,"alpha":2,"mid":{"b":true,"a":null}})");
}

// Without `keep_repeated_keys` the later "a" overwrites the first one's value in the first one's
// slot and drops its own; with the flag every member stays, so the text comes back byte for byte.
TEST(JsonReader, RepeatedKeyKeepsFirstPositionAndLastValue) {
  const std::string text = R"({"a":1,"b":2,"a":3,"c":{"x":1},"c":[4]})";
  EXPECT_EQ(to_compact(parsed(text)), R"({"a":3,"b":2,"c":[4]})");
  EXPECT_EQ(to_compact(parsed(text, {.keep_repeated_keys = true})), text);
}

// 100 members plus two repeats: the folded object keeps 100, with "late" at index 3 and "last" at
// index 99. Keeping repeats gives 102.
TEST(JsonReader, RepeatedKeysInLargeObjectsUseTheSameRule) {
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"late\",\"k99\":\"last\"}";
  const Value v = parsed(text);
  const Object& members = v.as_object();
  ASSERT_EQ(members.size(), 100u);
  EXPECT_EQ(members[3], Member("k3", "late"));
  EXPECT_EQ(members[99], Member("k99", "last"));
  EXPECT_EQ(members[4], Member("k4", std::uint64_t{4}));
  EXPECT_EQ(parsed(text, {.keep_repeated_keys = true}).as_object().size(), 102u);
}

// The repeat of member0 comes after 300,000 others and still lands back at index 0, so the rule
// holds at this size.
TEST(JsonReader, ReadsAnObjectWithThreeHundredThousandMembers) {
  std::string text = "{";
  for (int i = 0; i < 300'000; ++i) {
    if (i > 0) text += ',';
    text += "\"member" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += ",\"member0\":\"again\"}";
  const Value v = parsed(text);
  const Object& members = v.as_object();
  ASSERT_EQ(members.size(), 300'000u);
  EXPECT_EQ(members[0], Member("member0", "again"));
  EXPECT_EQ(members[299'999], Member("member299999", std::uint64_t{299'999}));
  ASSERT_NE(v.find("member123456"), nullptr);
  EXPECT_EQ(v.find("member123456")->as_uint64(), 123'456u);
}

// Nesting must stay below `max_depth`: 127 levels pass under the default, 128 fail. With
// `max_depth` 3, "[[1]]" passes and "[[[1]]]" fails at column 3, the bracket that opens the third
// level.
TEST(JsonReader, NestingLimitIsOneHundredTwentyEightLevels) {
  for (const auto& [open, close] : {std::pair{'[', ']'}, std::pair{'{', '}'}}) {
    EXPECT_TRUE(parse(nested(open, close, 127)).has_value()) << open;
    const auto too_deep = parse(nested(open, close, 128));
    ASSERT_FALSE(too_deep.has_value()) << open;
    EXPECT_EQ(too_deep.error().message, "nesting too deep");
    EXPECT_EQ(too_deep.error().line, 1u);
  }
  EXPECT_EQ(error_text("[[[1]]]", {.max_depth = 3}), "nesting too deep at line 1 column 3");
  EXPECT_TRUE(parse("[[1]]", {.max_depth = 3}).has_value());
}

// Non-negative integers read as uint64 up to 18446744073709551615 and negatives as int64 down to
// -2^63; beyond either range they become doubles. -9223372036854775809 rounds to the double -2^63,
// so it is written back as -9223372036854775808.0. "-0" is the integer 0, but "-0.0" stays a
// double with its sign.
TEST(JsonReader, IntegersStayIntegersWhenTheyFit) {
  const Value v = parsed(
      "[0, 7, -1, -9223372036854775808, 9223372036854775807, 9223372036854775808,"
      " 18446744073709551615, 18446744073709551616, -9223372036854775809, -0, -0.0]");
  const Array& a = v.as_array();
  EXPECT_EQ(a[0], Value(std::uint64_t{0}));
  EXPECT_EQ(a[1], Value(std::uint64_t{7}));
  EXPECT_EQ(a[2], Value(std::int64_t{-1}));
  EXPECT_EQ(a[3], Value(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(a[4], Value(std::uint64_t{9223372036854775807u}));
  EXPECT_EQ(a[5], Value(std::uint64_t{9223372036854775808u}));
  EXPECT_EQ(a[6], Value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(a[7], Value(18446744073709551616.0));
  EXPECT_EQ(a[8], Value(-9223372036854775809.0));
  EXPECT_EQ(a[9], Value(std::uint64_t{0}));
  ASSERT_TRUE(a[10].is_double());
  EXPECT_TRUE(std::signbit(a[10].as_double()));
  // The writer gives an integral double a ".0", which is what tells it apart from an integer in
  // the text.
  EXPECT_EQ(to_compact(v),
            "[0,7,-1,-9223372036854775808,9223372036854775807,9223372036854775808,"
            "18446744073709551615,18446744073709551616.0,-9223372036854775808.0,0,-0.0]");
}

// Bit patterns are compared so that the sign of zero and the last bit of rounding both count.
// 9007199254740993 is 2^53+1, exactly halfway, and rounds to the even 2^53. 1e-400 underflows to
// zero, not to an error.
TEST(JsonReader, DoublesAreReadWithCorrectRounding) {
  struct Case {
    const char* text;
    double expected;
  };
  const Case cases[] = {
      {"0.1", 0.1},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9406564584124654e-324", 4.9406564584124654e-324},
      {"9007199254740993.0", 9007199254740992.0},
      {"0.30000000000000004", 0.30000000000000004},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"1e-400", 0.0},
      {"1E2", 100.0},
  };
  for (const Case& c : cases) {
    const Value v = parsed(c.text);
    ASSERT_TRUE(v.is_double()) << c.text;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v.as_double()), std::bit_cast<std::uint64_t>(c.expected))
        << c.text;
  }
  EXPECT_TRUE(std::signbit(parsed("-1e-400").as_double()));
  // Overflow is an error, placed at the column just past the number: "[1e400]" puts `]` at column
  // 7.
  EXPECT_EQ(error_text("[1e400]"), "number out of range at line 1 column 7");
  EXPECT_EQ(error_text("-1.8e308"), "number out of range at line 1 column 9");
}

// The fixed seed makes each run see the same 200,000 bit patterns, covering subnormals and both
// signs. Non-finite values are skipped because the writer turns them into null.
TEST(JsonRoundTrip, RandomDoublesSurviveWriterAndReader) {
  std::mt19937_64 random(20240611);
  for (int i = 0; i < 200'000; ++i) {
    const std::uint64_t bits = random();
    const double d = std::bit_cast<double>(bits);
    if (!std::isfinite(d)) continue;
    std::string text;
    append_double(text, d);
    const auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_TRUE(back->is_double()) << text;
    ASSERT_EQ(std::bit_cast<std::uint64_t>(back->as_double()), bits) << text;
  }
}

// Each integral double keeps ".0" (100.0, 123456.0) unless it is written with an exponent, as 1e16
// and 1e300 are. 0.001 stays plain while 1e-7 uses an exponent.
TEST(JsonWriter, DoublesUseTheShortestReadableForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.5, "1.5"},
      {100.0, "100.0"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {1e300, "1e300"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {-2.5e22, "-2.5e22"},
      {5e-324, "5e-324"},
      {1e16, "1e16"},
      {0.001, "0.001"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {123456.0, "123456.0"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_double(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  std::string out;
  append_double(out, std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, "null");
}

TEST(JsonWriter, EscapesExactlyQuoteBackslashAndControls) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"/ \x7f", "\"/ \x7f\""},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_string(out, c.text);
    EXPECT_EQ(out, c.written);
    EXPECT_EQ(parsed(out).as_string(), c.text);
  }
}

// Empty containers stay "{}" or "[]" inline, and a lone scalar or empty object comes out with no
// line breaks at all.
TEST(JsonWriter, PrettyFormUsesTwoSpacesAndNoFinalLineBreak) {
  const Value v = parsed(R"({"a":1,"b":{},"c":[],"d":[true,{"e":null}],"f":{"g":"h"}})");
  EXPECT_EQ(to_pretty(v),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": {},\n"
            "  \"c\": [],\n"
            "  \"d\": [\n"
            "    true,\n"
            "    {\n"
            "      \"e\": null\n"
            "    }\n"
            "  ],\n"
            "  \"f\": {\n"
            "    \"g\": \"h\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(to_compact(v), R"({"a":1,"b":{},"c":[],"d":[true,{"e":null}],"f":{"g":"h"}})");
  EXPECT_EQ(to_pretty(Value(Object{})), "{}");
  EXPECT_EQ(to_pretty(Value("x")), "\"x\"");
}

// Each append writes after what the string already holds, with no separator; int64 min and uint64
// max come out in full.
TEST(JsonWriter, AppendsToWhatIsThere) {
  std::string out = "prefix:";
  append_compact(out, parsed("[1,-2,\"x\"]"));
  append_bool(out, false);
  append_int(out, std::numeric_limits<std::int64_t>::min());
  append_uint(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "prefix:[1,-2,\"x\"]false-922337203685477580818446744073709551615");
}

TEST(JsonWriter, ObjectWriterWritesTheCompactFormAfterWhatIsThere) {
  const Value layout = parsed(R"({"z":1.50,"a":[null]})");
  std::string out = "prefix:";
  ObjectWriter record(out);
  record.string("na\"me", "a\\b\n");
  record.uint64("size", std::numeric_limits<std::uint64_t>::max());
  ObjectWriter nested(record.key("nested"));
  nested.close();
  record.boolean("flag", true);
  record.value("layout", layout);
  record.key("raw") += "[]";
  record.close();
  EXPECT_EQ(out, R"(prefix:{"na\"me":"a\\b\n","size":18446744073709551615,"nested":{},)"
                 R"("flag":true,"layout":{"z":1.5,"a":[null]},"raw":[]})");

  // A writer closed with no members still writes "{}".
  std::string empty;
  ObjectWriter none(empty);
  none.close();
  EXPECT_EQ(empty, "{}");
}

TEST(JsonReader, AssemblesEscapedStringsAndKeys) {
  const Value v = parsed(R"({"k\u00e9y\n":"a\"b\\c\/d\u0041\ud83d\ude00"})");
  ASSERT_EQ(v.as_object().size(), 1u);
  EXPECT_EQ(v.as_object()[0].first, "k\xC3\xA9y\n");
  EXPECT_EQ(v.as_object()[0].second.as_string(), "a\"b\\c/dA\xF0\x9F\x98\x80");
}

// Lines and columns start at 1, and end of input is placed just past the last byte: "   " ends at
// column 4. Trailing whitespace, including \r\n\t, is accepted, while comments, leading zeros, raw
// tabs in strings and trailing commas are not. A lone low surrogate is placed just past its
// escape, at column 8.
TEST(JsonReader, ErrorsNameTheirPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "unexpected end of input at line 1 column 1"},
      {"   ", "unexpected end of input at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1]\n\n ]", "trailing characters at line 3 column 2"},
      {"{\"a\":1}\r\n\t ", "parsed"},
      {"{\n  \"a\": tru\n}", "syntax error at line 2 column 8"},
      {"[1,\n2,]", "syntax error at line 2 column 3"},
      {"{\"a\" 1}", "syntax error at line 1 column 6"},
      {"[01]", "syntax error at line 1 column 3"},
      {"\"a\tb\"", "syntax error at line 1 column 3"},
      {"\"\xFF\"", "syntax error at line 1 column 2"},
      {"[1,", "unexpected end of input at line 1 column 4"},
      {"\"ab", "unexpected end of input at line 1 column 4"},
      {"\"\\x\"", "syntax error at line 1 column 3"},
      {"\"\\udc00\"", "unpaired surrogate in a \\u escape at line 1 column 8"},
      {"// c\n1", "syntax error at line 1 column 1"},
      {"[1,]", "syntax error at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(c.text), c.error) << c.text;
}

// A line of 0 means no position, so `to_string` gives the message alone.
TEST(JsonReader, ErrorWithoutPositionIsTheMessageAlone) {
  EXPECT_EQ((ParseError{"broken", 0, 0}.to_string()), "broken");
  EXPECT_EQ((ParseError{"broken", 2, 5}.to_string()), "broken at line 2 column 5");
}

// When repeats are kept, `find` returns the first member with that key. On anything but an object
// it returns null.
TEST(JsonValue, FindGivesTheFirstMemberOrNull) {
  const Value v = parsed(R"({"a":1,"a":2,"b":3})", {.keep_repeated_keys = true});
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(v.find("a")->as_uint64(), 1u);
  EXPECT_EQ(v.find("c"), nullptr);
  EXPECT_EQ(parsed("[1]").find("a"), nullptr);
}

TEST(JsonValue, DescribeNamesTheKindAndShowsScalars) {
  using namespace std::string_literals;
  const struct {
    Value value;
    std::string_view text;
  } cases[] = {
      {Value(), "null"},
      {Value(false), "boolean `false`"},
      {Value(std::int64_t{-3}), "integer `-3`"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {Value(1.0), "floating point `1.0`"},
      {Value(1e300), "floating point `1e300`"},
      {Value("plain"), "string \"plain\""},
      {Value("q\"b\\n\nr\rt\tz\0c\x01"
             "d\x7f\xc3\xa9"s),
       R"(string "q\"b\\n\nr\rt\tz\0c\u{1}d\u{7f}é")"},
      {Value(Array{}), "sequence"},
      {Value(Object{}), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.value), c.text);
}

TEST(JsonTokens, SpansMatchTheTokensOfAParsedValue) {
  const std::string text = "{\"a\" : [1, \"x\\\"]\" ,true],\n \"b\":{} , \"c\":-2.5e3}";
  const Value v = parsed(text, {.keep_repeated_keys = true});
  EXPECT_EQ(token_count(v), 13u);
  const char* expected[] = {"{",     "\"a\"", "[", "1",     "\"x\\\"]\"", "true", "]",
                            "\"b\"", "{",     "}", "\"c\"", "-2.5e3",     "}"};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto span = token_span(text, i);
    ASSERT_TRUE(span.has_value()) << i;
    EXPECT_EQ(text.substr(span->begin, span->end - span->begin), expected[i]) << i;
  }
  EXPECT_FALSE(token_span(text, 13).has_value());
  EXPECT_EQ(position_of(text, text.find("\"b\"")), (TextPosition{2, 2}));
  EXPECT_EQ(position_of(text, 0), (TextPosition{1, 1}));
}

// Like `parsed`, but for `parse_document`; only the first 80 bytes of a failing text are printed,
// since some texts are very long.
Document document(std::string_view text, ParseOptions options = {}) {
  auto parsed = parse_document(text, options);
  EXPECT_TRUE(parsed.has_value()) << text.substr(0, 80) << ": " << parsed.error().to_string();
  return parsed ? std::move(*parsed) : Document();
}

// Where the words change form: small integers against full 64-bit ones, short texts against
// those whose length needs a word of its own.
TEST(JsonDocument, ValuesAtTheEdgesOfTheirWordsReadBack) {
  // The strings sit at 0xFFFF, one below it and well above it; the integers sit on either side of
  // 2^55 = 36028797018963968 in both signs.
  const std::string long_text(70'000, 'x');
  const std::string edge_text(0xFFFF, 'y');
  const std::string under_edge(0xFFFE, 'z');
  const Document d = document(
      "[36028797018963967,36028797018963968,-36028797018963968,"
      "-36028797018963969,-9223372036854775808,18446744073709551615,"
      "1.5,-0.0,\"" +
      long_text + "\",\"" + edge_text + "\",\"" + under_edge + "\",{\"" + long_text +
      "\":true,\"k\":null}]");
  // `elements()` is a range of `Node`s, copied here so items can be indexed.
  std::vector<Node> items(d.root().elements().begin(), d.root().elements().end());
  ASSERT_EQ(items.size(), 12u);
  EXPECT_EQ(items[0].as_uint64(), 36028797018963967u);
  EXPECT_EQ(items[1].as_uint64(), 36028797018963968u);
  EXPECT_EQ(items[2].as_int64(), -36028797018963968);
  EXPECT_EQ(items[3].as_int64(), -36028797018963969);
  EXPECT_EQ(items[4].as_int64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(items[5].as_uint64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(items[6].as_double(), 1.5);
  EXPECT_TRUE(items[7].is_double() && std::signbit(items[7].as_double()));
  EXPECT_EQ(items[8].as_string(), long_text);
  EXPECT_EQ(items[9].as_string(), edge_text);
  EXPECT_EQ(items[10].as_string(), under_edge);
  ASSERT_TRUE(items[11].find(long_text).has_value());
  EXPECT_TRUE(items[11].find(long_text)->as_bool());
  EXPECT_TRUE(items[11].find("k")->is_null());
  // Only the three negatives read as Int64 and the other three as Uint64, whatever their size.
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(items[i].kind(), i == 2 || i == 3 || i == 4 ? Kind::Int64 : Kind::Uint64) << i;
  // Converting the `Node` tree to a `Value` and writing both must give the same text.
  EXPECT_EQ(to_compact(d.root()), to_compact(to_value(d.root())));
}

// The `Document` follows the `Value` rule: first place, last value, also inside nested objects and
// for a 70,000-byte value. With repeats kept, the text round-trips.
TEST(JsonDocument, RepeatedKeysKeepTheirFirstPlaceAndLastValueWhateverTheirSize) {
  const std::string wide(70'000, 'w');
  struct Case {
    std::string text;
    std::string compact;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[1,2,3],"a":{"x":[true]},"c":"s","b":2,"a":"last"})",
       R"({"a":"last","b":2,"c":"s"})"},
      {R"({"o":{"k":1,"k":[2]},"p":0,"o":{"k":3,"j":1,"k":4}})", R"({"o":{"k":4,"j":1},"p":0})"},
      {R"([{"a":1,"a":2},{"a":3}])", R"([{"a":2},{"a":3}])"},
      {"{\"s\":1,\"s\":\"" + wide + "\",\"t\":1.5,\"t\":-1}", "{\"s\":\"" + wide + "\",\"t\":-1}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_compact(document(c.text).root()), c.compact) << c.text.substr(0, 60);
    EXPECT_EQ(to_compact(document(c.text, {.keep_repeated_keys = true}).root()), c.text);
  }
  // Past the size where keys go to a table, with repeats on both sides of it.
  std::string text = "{\"k0\":\"first\"";
  // 40 distinct keys k0 to k39 come first, then repeats of k0, k39 and k5, and these must fold
  // into their first places.
  for (int i = 1; i < 40; ++i) text += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"k0\":[0],\"k39\":{\"x\":1},\"k5\":null}";
  const Document d = document(text);
  std::vector<std::string> keys;
  for (const Node::Member& m : d.root().members()) keys.emplace_back(m.key);
  // Still 40 keys, with k0 first and k39 last, since repeats never move a key.
  ASSERT_EQ(keys.size(), 40u);
  EXPECT_EQ(keys.front(), "k0");
  EXPECT_EQ(keys.back(), "k39");
  EXPECT_EQ(to_compact(*d.root().find("k0")), "[0]");
  EXPECT_EQ(to_compact(*d.root().find("k39")), R"({"x":1})");
  EXPECT_TRUE(d.root().find("k5")->is_null());
  EXPECT_EQ(d.root().find("k6")->as_uint64(), 6u);
}

// An accessor asked for another kind gives an empty value (0, false, "" or an empty range), and
// `find` on an array gives nothing. A default `Document` is null with zero tree bytes.
TEST(JsonDocument, NodesGiveWhatTheyHoldAndEmptyValuesForOtherKinds) {
  const Document d = document(R"({"n":null,"b":false,"s":"text","a":[1,"x"],"o":{}})");
  const Node root = d.root();
  EXPECT_TRUE(root.is_object());
  EXPECT_FALSE(root.find("missing").has_value());
  EXPECT_FALSE(root.find("a")->find("x").has_value());
  const Node s = *root.find("s");
  EXPECT_EQ(s.as_string(), "text");
  EXPECT_EQ(s.as_uint64(), 0u);
  EXPECT_FALSE(s.as_bool());
  EXPECT_TRUE(s.elements().empty());
  EXPECT_TRUE(s.members().empty());
  EXPECT_EQ(root.find("a")->as_string(), "");
  EXPECT_TRUE(root.find("o")->members().empty());
  EXPECT_TRUE(Document().root().is_null());
  EXPECT_EQ(Document().tree_bytes(), 0u);

  // The original goes out of scope right after the assignment, so the copy must stay readable on
  // its own; equality compares content.
  Document copy;
  {
    const Document original = document(R"([1,{"k":"v"}])");
    copy = original;
    EXPECT_EQ(copy, original);
  }
  EXPECT_EQ(to_compact(copy.root()), R"([1,{"k":"v"}])");
  EXPECT_NE(copy, document(R"([1,{"k":"w"}])"));
  EXPECT_NE(copy, document(R"([1,{"k":"v"},2])"));
}

// The densest texts there are: every value two or three bytes, or one scalar on its own.
TEST(JsonDocument, TreeTakesAtMostFourBytesPerByteOfText) {
  // Builds 100,000 copies of `item` between `open` and `close`, joined by commas.
  const auto repeat = [](std::string_view open, std::string_view item, std::string_view close) {
    std::string text(open);
    for (int i = 0; i < 100'000; ++i) {
      if (i > 0) text += ',';
      text += item;
    }
    return text + std::string(close);
  };
  std::string members = "{";
  for (int i = 0; i < 100'000; ++i) members += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":0";
  members += '}';
  const std::vector<std::string> texts = {
      repeat("[", "0", "]"),
      repeat("[", "[]", "]"),
      repeat("[", "[0]", "]"),
      repeat("[", "{}", "]"),
      repeat("[", "\"\"", "]"),
      repeat("[", "1.5", "]"),
      repeat("[", "true", "]"),
      repeat("[", "-36028797018963969", "]"),
      repeat("{\"a\":[", "0", "],\"a\":0}"),
      members,
      "0",
      "1.5",
      "\"\"",
  };
  for (const std::string& text : texts) {
    // Up to four tree bytes per text byte plus 8, so the lone "0" may take at most 12 bytes.
    EXPECT_LE(document(text).tree_bytes(), 4 * text.size() + 8) << text.substr(0, 24);
  }
}

// Gives 2n+1 bytes of text: zeros(2) is "[0,0]".
std::string zeros(std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
  return text + "]";
}

// Keys start at 1,000,000 so every key has seven digits and all are distinct.
std::string distinct_members(std::size_t count) {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i)
    text += (i == 0 ? "\"k" : ",\"k") + std::to_string(1'000'000 + i) + "\":0";
  return text + "}";
}

// The budget counts the tree as it is built and the key tables on the way; a tree that fits
// keeps its bytes taken, and a parse that fails gives back all it took.
TEST(JsonDocument, BudgetCountsTheTreeAndTheReadersBookkeeping) {
  const std::string dense = zeros(1'000'000);             // 8 MB of words
  const std::string members = distinct_members(200'000);  // 4.8 MB of tree, 4 MiB of key table
  struct Case {
    const char* what;
    const std::string& text;
    std::uint64_t limit;
    bool fits;
  };
  constexpr std::uint64_t kHeld = 1000;  // bytes the budget's owner holds from the start
  // The dense text fits with 8,000,008 bytes of room beyond `kHeld` and fails with one byte less.
  // The members text fails when there is room for its tree but not for its key table as well.
  for (const Case& c : {Case{"dense, room for its words", dense, kHeld + 8'000'008, true},
                        Case{"dense, a word short", dense, kHeld + 8'000'007, false},
                        Case{"members, room for tree and table", members, kHeld + 12'000'000, true},
                        Case{"members, room for the tree alone", members, kHeld + 6'000'000, false},
                        Case{"dense, nothing left", dense, kHeld, false}}) {
    // The budget starts with `kHeld` already taken, so the parse only has `limit - kHeld` to use.
    MemoryBudget budget(c.limit, kHeld);
    const auto parsed = parse_document(c.text, {.budget = &budget});
    ASSERT_EQ(parsed.has_value(), c.fits) << c.what;
    if (c.fits) {
      // On success the key tables have been given back, and only the tree's bytes stay taken on
      // top of `kHeld`.
      EXPECT_EQ(budget.taken(), kHeld + parsed->tree_bytes()) << c.what;
      EXPECT_EQ(*parsed, document(c.text)) << c.what;
    } else {
      EXPECT_TRUE(parsed.error().out_of_memory) << c.what;
      EXPECT_EQ(parsed.error().to_string(), "the tree would pass its memory budget") << c.what;
      // The refusal reports the room that was left, `limit - kHeld`, and a request larger than
      // that room; the budget then falls back to `kHeld`.
      EXPECT_GT(parsed.error().refused_bytes, parsed.error().refused_room) << c.what;
      EXPECT_EQ(kHeld + parsed.error().refused_room, c.limit) << c.what;
      EXPECT_EQ(budget.taken(), kHeld) << c.what;
    }
  }
}

// Two parses on two threads draw on one budget that holds only one of their trees.
std::string outcome(const std::expected<Document, ParseError>& parsed) {
  // Two outcomes match only for the same compact tree, or the same message at the same line and
  // column.
  return parsed ? "parsed " + to_compact(parsed->root()) : parsed.error().to_string();
}

// Whatever the pieces a text comes in, down to single bytes splitting numbers, escapes, keys and
// multi-byte characters, the reader gives what parse_document gives for the whole text: the same
// tree, or the same error at the same place.
TEST(JsonDocumentReader, TextInPiecesReadsAsTheWholeText) {
  const std::vector<std::string> texts = {
      R"({"zeta":-12.5e3,"k\u00e9y":"a\"b\ud83d\ude00","n":[null,true,false,18446744073709551615]})",
      R"({"a":1,"b":2,"a":{"x":[1,2]}})",
      "  [\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\", 0.1, -0, 1E2]\r\n",
      "123",
      "\"text\"",
      "",
      "   ",
      "{} x",
      "[1]\n\n ]",
      "[1,\n2,]",
      "[01]",
      "\"\xFF\"",
      "[1,",
      "\"ab",
      "\"\\udc00\"",
      "1e999",
      std::string(127, '[') + std::string(127, ']'),
      std::string(128, '[') + std::string(128, ']'),
  };
  for (const std::string& text : texts) {
    const std::string whole = outcome(parse_document(text));
    for (const std::size_t size : {1, 2, 3, 7}) {
      // The reader is told the total size up front. `read` returns false once it has found an
      // error, feeding stops there, and `finish` reports it.
      DocumentReader reader(text.size());
      for (std::size_t at = 0; at < text.size(); at += size) {
        if (!reader.read(std::string_view(text).substr(at, size))) break;
      }
      EXPECT_EQ(outcome(reader.finish()), whole) << text << " in pieces of " << size;
    }
  }
  // A broken literal that spans two pieces is placed where it breaks, not where it starts.
  DocumentReader reader(12);
  EXPECT_TRUE(reader.read("[1, tr"));
  EXPECT_FALSE(reader.read("ux]"));
  // Fed in pieces, the break is placed at the `x`, column 8; the whole text names the literal's
  // first letter, column 5.
  EXPECT_EQ(outcome(reader.finish()), "syntax error at line 1 column 8");
  EXPECT_EQ(outcome(parse_document("[1, trux]")), "syntax error at line 1 column 5");
}

TEST(JsonDocument, ParsesSharingABudgetStayWithinItTogether) {
  // 2,000,000 zeros; the budget holds one tree but not two, so at most one parse can succeed.
  const std::string text = zeros(2'000'000);
  MemoryBudget budget(24'000'000);  // one tree of 16 MB, not two
  std::optional<std::expected<Document, ParseError>> first, second;
  std::thread beside([&] { first = parse_document(text, {.budget = &budget}); });
  second = parse_document(text, {.budget = &budget});
  beside.join();
  ASSERT_FALSE(first->has_value() && second->has_value());
  std::uint64_t kept = 0;
  for (const auto* parsed : {&*first, &*second}) {
    if (parsed->has_value()) {
      kept += (*parsed)->tree_bytes();
    } else {
      EXPECT_TRUE(parsed->error().out_of_memory);
    }
  }
  // Whatever the interleaving, the budget ends holding exactly the trees that were kept, so a
  // failed parse leaves nothing taken.
  EXPECT_EQ(budget.taken(), kept);
}

#if !defined(__SANITIZE_ADDRESS__)  // the sanitizer's shadow memory needs all the address space
// Runs in the death test's child: it caps the address space and then parses. It exits 0 only when
// the parse fails as out of memory with "not enough memory", the message for real allocation
// failure rather than the budget's. `std::_Exit` ends the child without running exit handlers.
[[noreturn]] void parse_with_headroom(const std::string& text, std::uint64_t headroom) {
  platform::testing::limit_address_space(headroom);
  const auto parsed = parse_document(text);
  std::_Exit(!parsed && parsed.error().out_of_memory &&
                     parsed.error().to_string() == "not enough memory"
                 ? 0
                 : 1);
}

// About 8 MB of text, parsed with 16 MiB of address-space headroom.
TEST(JsonDocumentDeathTest, TreeWhoseMemoryCannotBeHadIsAnError) {
  std::string text = "[";
  for (int i = 0; i < 4'000'000; ++i) text += "0,";
  text += "0]";
  EXPECT_EXIT(parse_with_headroom(text, 16 << 20), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace tessarovine::platform::json
