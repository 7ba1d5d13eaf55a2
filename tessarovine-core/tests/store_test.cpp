/*
 * Tests the state store. It writes AppState as fixed, indented JSON and parses JSON back, giving
 * error texts with line and column positions. record_tool_run updates the counters, and StoreError
 * renders its kinds as text. The StoreFiles fixture points LOCALAPPDATA at a temporary folder and
 * wraps the system Env, so file tests can count Env calls and inject failures. Those tests check
 * that a load looks at what stands at state.json before reading it. A save writes a per-process
 * temporary file, syncs it and renames it over state.json. save_state_if_changed skips the write
 * when the bytes already match, and concurrent saves must not mix their bytes.
 */
#include "tessarovine/core/store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <limits>
#include <thread>

#include "tessarovine/platform/testing/env_wrapper.hpp"
#include "tessarovine/platform/testing/temp_dir.hpp"
#include "tessarovine/platform/testing/umask.hpp"
#include "tessarovine/platform/text.hpp"

namespace tessarovine::core {
namespace {

namespace fs = std::filesystem;
using platform::testing::EnvCall;
using platform::testing::EnvWrapper;
using platform::testing::Fault;

// Eight line breaks make nine lines and 131 bytes: two-space indentation, and each empty map
// written as {}.
constexpr std::string_view kFreshText =
    "{\n"
    "  \"version\": 1,\n"
    "  \"usage\": {},\n"
    "  \"ads\": {\n"
    "    \"last_shown_epoch\": {},\n"
    "    \"dismissed_epoch\": {},\n"
    "    \"shown_in_session\": {}\n"
    "  }\n"
    "}";

// The ads object in compact form with its three maps empty; app() appends it to build inputs whose
// column numbers are easy to count.
constexpr std::string_view kEmptyAds =
    R"("ads":{"last_shown_epoch":{},"dismissed_epoch":{},"shown_in_session":{}})";

class StoreFiles : public ::testing::Test {
 protected:
  // Every state path the store derives then lies under root_/Tessarovine.
  void SetUp() override { env_.set_env("LOCALAPPDATA", root_.path().string()); }

  fs::path folder() const { return root_ / "Tessarovine"; }
  fs::path state_file() const { return folder() / "state.json"; }
  fs::path temporary_file() {
    // The test expects the store's temporary file to be named with this process's id,
    // ".state.<pid>.tmp", next to state.json.
    return folder() / (".state." + std::to_string(env_.process_id()) + ".tmp");
  }
  std::string file_text(const fs::path& path) const { return root_.read_file(path); }
  void put_file(const fs::path& path, std::string_view text) const {
    (void)root_.write_file(fs::relative(path, root_.path()), text);
  }

  platform::testing::TempDir root_;
  EnvWrapper env_{platform::Env::system()};
};

// A fault that makes the given Env call fail with the given errno value.
Fault failing(EnvCall call, int error_code) {
  Fault fault{};
  fault.call = call;
  fault.error_code = error_code;
  return fault;
}

// A Write that succeeds but takes zero bytes, which the store reports as "failed to write whole
// buffer" instead of looping.
Fault write_accepting_nothing() {
  Fault fault{};
  fault.call = EnvCall::Write;
  fault.accept_zero = true;
  return fault;
}

// Covers the extremes: the largest run count, negative and minimum epochs, a null epoch, keys that
// need escaping and a UTF-8 value with a newline. The keys are inserted out of byte order so the
// written order shows sorting.
AppState sample_state() {
  AppState state;
  state.version = 7;
  state.usage["sql"] = {3, std::nullopt};
  state.usage["dax"] = {12, 1'700'000'000};
  state.usage["pbix-audit"] = {1, -5};
  state.usage["m"] = {std::numeric_limits<std::uint64_t>::max(), 0};
  state.ads.last_shown_epoch["promo \"quoted\""] = 42;
  state.ads.dismissed_epoch["b"] = std::numeric_limits<std::int64_t>::min();
  state.ads.shown_in_session["tab\tkey"] = "caf\xC3\xA9\n";
  return state;
}

TEST(StoreFormat, FreshStateIsWrittenAs131BytesInNineLines) {
  const std::string text = serialize_state(fresh_state());
  EXPECT_EQ(text, kFreshText);
  EXPECT_EQ(text.size(), 131u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
}

TEST(StoreFormat, WritesFieldsInOrderAndMapsInByteOrder) {
  // Map keys come out in byte order ("dax" < "m" < "pbix-audit" < "sql"), a missing epoch is
  // written as null, quotes, tabs and newlines are escaped, and UTF-8 bytes are written raw.
  EXPECT_EQ(serialize_state(sample_state()),
            "{\n"
            "  \"version\": 7,\n"
            "  \"usage\": {\n"
            "    \"dax\": {\n"
            "      \"runs\": 12,\n"
            "      \"last_run_epoch\": 1700000000\n"
            "    },\n"
            "    \"m\": {\n"
            "      \"runs\": 18446744073709551615,\n"
            "      \"last_run_epoch\": 0\n"
            "    },\n"
            "    \"pbix-audit\": {\n"
            "      \"runs\": 1,\n"
            "      \"last_run_epoch\": -5\n"
            "    },\n"
            "    \"sql\": {\n"
            "      \"runs\": 3,\n"
            "      \"last_run_epoch\": null\n"
            "    }\n"
            "  },\n"
            "  \"ads\": {\n"
            "    \"last_shown_epoch\": {\n"
            "      \"promo \\\"quoted\\\"\": 42\n"
            "    },\n"
            "    \"dismissed_epoch\": {\n"
            "      \"b\": -9223372036854775808\n"
            "    },\n"
            "    \"shown_in_session\": {\n"
            "      \"tab\\tkey\": \"caf\xC3\xA9\\n\"\n"
            "    }\n"
            "  }\n"
            "}");
}

TEST(StoreFormat, WrittenStateReadsBackUnchanged) {
  const auto back = parse_state(serialize_state(sample_state()));
  ASSERT_TRUE(back.has_value()) << back.error().to_string();
  EXPECT_EQ(*back, sample_state());
}

struct ReadCase {
  std::string text;
  // The expected error text, without the "json: " prefix that the loop below adds.
  std::string error;  // empty when the text must read as `state`
  AppState state = fresh_state();
};

AppState with_usage(std::map<std::string, UsageCounter> usage, std::uint32_t version = 1) {
  AppState state;
  state.version = version;
  state.usage = std::move(usage);
  return state;
}

// Builds a one-line state whose version and usage texts are spliced in as they are, so error
// columns can be counted from the start of the text.
std::string app(std::string_view version, std::string_view usage) {
  return "{\"version\":" + std::string(version) + ",\"usage\":" + std::string(usage) + "," +
         std::string(kEmptyAds) + "}";
}

TEST(StoreReader, FollowsTheReadingRules) {
  const std::string fresh = app("1", "{}");
  AppState ads_state;
  ads_state.ads.last_shown_epoch = {{"a", 1}, {"b", -2}};
  ads_state.ads.dismissed_epoch = {{"z", std::numeric_limits<std::int64_t>::min()}};
  ads_state.ads.shown_in_session = {{"a", "s1"}};
  const ReadCase cases[] = {
      {fresh, ""},
      {std::string(kFreshText), ""},
      {"\xEF\xBB\xBF" + fresh, ""},
      {fresh + " \r\n\t", ""},
      // Members in any order; unknown ones skipped, however often and however nested.
      {R"({"ads":{"shown_in_session":{},"x":[1,{"y":null}],"dismissed_epoch":{},"last_shown_epoch":{}},)"
       R"("zzz":{"deep":[1,2]},"zzz":0,"usage":{"dax":{"last_run_epoch":5,"note":"x","runs":2}},"version":7})",
       "", with_usage({{"dax", {2, 5}}}, 7)},
      {app("1", R"({"dax":{"runs":3}})"), "", with_usage({{"dax", {3, std::nullopt}}})},
      {app("1", R"({"dax":{"runs":3,"last_run_epoch":null}})"), "",
       with_usage({{"dax", {3, std::nullopt}}})},
      {app("1", R"({"dax":{"runs":1},"dax":{"runs":2}})"), "",
       with_usage({{"dax", {2, std::nullopt}}})},
      {app("4294967295", "{}"), "", with_usage({}, 4294967295u)},
      {app("0", R"({"m":{"runs":18446744073709551615,"last_run_epoch":-9223372036854775808}})"), "",
       with_usage({{"m",
                    {std::numeric_limits<std::uint64_t>::max(),
                     std::numeric_limits<std::int64_t>::min()}}},
                  0)},
      {R"({"vers\u0069on":1,"usage":{},"ads":{"last_shown_epoch":{"a":1,"b":-2,"a":1},)"
       R"("dismissed_epoch":{"z":-9223372036854775808},"shown_in_session":{"a":"s1"}}})",
       "", ads_state},
      // A record as the array of its field values.
      {R"([1, {"dax": [4, null], "m": [5, 6]}, [{}, {}, {}]])", "",
       with_usage({{"dax", {4, std::nullopt}}, {"m", {5, 6}}})},
      // Missing and repeated fields.
      {R"({"version":1,"usage":{}})", "missing field `ads` at line 1 column 24"},
      {R"({"version":1})", "missing field `usage` at line 1 column 13"},
      {R"({"Version":1,"usage":{},)" + std::string(kEmptyAds) + "}",
       "missing field `version` at line 1 column 97"},
      {app("1", R"({"dax":{"last_run_epoch":1}})"), "missing field `runs` at line 1 column 48"},
      {R"({"version":1,"version":2,"usage":{}})", "duplicate field `version` at line 1 column 22"},
      {app("1", R"({"dax":{"runs":1,"runs":2}})"), "duplicate field `runs` at line 1 column 44"},
      // Wrong types and values.
      {app("-1", "{}"), "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {app("4294967296", "{}"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {app("\"1\"", "{}"), "invalid type: string \"1\", expected u32 at line 1 column 14"},
      {app("1.0", "{}"), "invalid type: floating point `1.0`, expected u32 at line 1 column 14"},
      {app("null", "{}"), "invalid type: null, expected u32 at line 1 column 15"},
      {app("true", "{}"), "invalid type: boolean `true`, expected u32 at line 1 column 15"},
      {app("[1]", "{}"), "invalid type: sequence, expected u32 at line 1 column 12"},
      {app("1", R"({"dax":{"runs":-1}})"),
       "invalid value: integer `-1`, expected u64 at line 1 column 38"},
      {app("1", R"({"dax":{"runs":null}})"),
       "invalid type: null, expected u64 at line 1 column 40"},
      {app("1", R"({"dax":{"runs":18446744073709551616}})"),
       "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 56"},
      {app("1", R"({"dax":{"runs":1,"last_run_epoch":9223372036854775808}})"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 74"},
      {app("1", R"({"dax":{"runs":1,"last_run_epoch":"x"}})"),
       "invalid type: string \"x\", expected i64 at line 1 column 58"},
      {app("1", "[]"), "invalid type: sequence, expected a map at line 1 column 22"},
      {app("1", R"({"dax":5})"),
       "invalid type: integer `5`, expected struct UsageCounter at line 1 column 29"},
      {R"({"version":1,"usage":{},"ads":"a\nb\u0001"})",
       "invalid type: string \"a\\nb\\u{1}\", expected struct AdState at line 1 column 42"},
      {R"({"version":1,"usage":{},"ads":{"last_shown_epoch":{},"dismissed_epoch":{},"shown_in_session":{"k":5}}})",
       "invalid type: integer `5`, expected a string at line 1 column 99"},
      {"5", "invalid type: integer `5`, expected struct AppState at line 1 column 1"},
      {"\"state\"", "invalid type: string \"state\", expected struct AppState at line 1 column 7"},
      // Array form with the wrong number of elements.
      {"[]", "invalid length 0, expected struct AppState with 3 elements at line 1 column 2"},
      {R"([1,{"dax":[4]},[{},{},{}]])",
       "invalid length 1, expected struct UsageCounter with 2 elements at line 1 column 13"},
      {R"([1,{},[{},{}]])",
       "invalid length 2, expected struct AdState with 3 elements at line 1 column 13"},
      {R"([1,{},[{},{},{}],5])",
       "invalid length 4, expected struct AppState with 3 elements at line 1 column 18"},
      // Syntax, with positions over several lines.
      {"", "unexpected end of input at line 1 column 1"},
      {"\xEF\xBB\xBF", "unexpected end of input at line 1 column 1"},
      {fresh + " x", "trailing characters at line 1 column 99"},
      {"{\n  \"version\": 1,\n  \"usage\": {},\n  \"ads\": 3\n}",
       "invalid type: integer `3`, expected struct AdState at line 4 column 10"},
      {"{\n  \"version\": 1,\n  \"usage\": {,\n", "syntax error at line 3 column 13"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + fresh, "syntax error at line 1 column 1"},
  };
  for (const ReadCase& c : cases) {
    const auto state = parse_state(c.text);
    if (c.error.empty()) {
      // A case with no expected error must parse and equal its state exactly.
      ASSERT_TRUE(state.has_value()) << c.text << "\n" << state.error().to_string();
      EXPECT_EQ(*state, c.state) << c.text;
    } else {
      ASSERT_FALSE(state.has_value()) << c.text;
      EXPECT_EQ(state.error().to_string(), "json: " + c.error) << c.text;
    }
  }
}

// 126 brackets around "1", inside the outer object, make 127 levels, which are accepted. One more
// bracket reaches 128: the outer brace is level 1, the '[' at column 6 is level 2, and the 126
// brackets at columns 7 to 132 take levels 3 to 128, so the error is at column 132.
TEST(StoreReader, RejectsNestingOf128Levels) {
  std::string skipped = "1";
  for (int i = 0; i < 126; ++i) skipped = "[" + skipped + "]";
  EXPECT_TRUE(parse_state(R"({"x":)" + skipped + "," + app("1", "{}").substr(1)).has_value());
  const auto deep = parse_state(R"({"x":[)" + skipped + "]," + app("1", "{}").substr(1));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().to_string(), "json: nesting too deep at line 1 column 132");
}

// A run with an earlier time still replaces the stored time, so "latest" means the most recent
// call, not the largest value. Keys are case-sensitive, so "Dax" is a new entry. A run count at
// the u64 maximum wraps to 0.
TEST(StoreRecord, CountsRunsAndKeepsTheLatestTime) {
  AppState state = fresh_state();
  record_tool_run(state, "dax", 100);
  EXPECT_EQ(state.usage.at("dax"), (UsageCounter{1, 100}));
  record_tool_run(state, "dax", 5);
  EXPECT_EQ(state.usage.at("dax"), (UsageCounter{2, 5}));
  record_tool_run(state, "Dax", 7);
  EXPECT_EQ(state.usage.size(), 2u);
  state.usage["pbix-audit"] = {std::numeric_limits<std::uint64_t>::max(), std::nullopt};
  record_tool_run(state, "pbix-audit", 0);
  EXPECT_EQ(state.usage.at("pbix-audit"), (UsageCounter{0, 0}));
}

TEST(StoreError, DisplaysEachKind) {
  EXPECT_EQ((StoreError{StoreError::NoDataDir{}}.to_string()),
            "could not resolve a local data directory");
  EXPECT_EQ((StoreError{StoreError::Json{"trailing characters at line 1 column 3"}}.to_string()),
            "json: trailing characters at line 1 column 3");
  // An OS error shows its system message followed by the errno number in parentheses.
  EXPECT_EQ((StoreError{StoreError::Io{platform::os_error_from_errno(EACCES)}}.to_string()),
            "io: Permission denied (os error 13)");
  EXPECT_EQ((StoreError{StoreError::Io{platform::WriteZero{}}}.to_string()),
            "io: failed to write whole buffer");
}

// An empty LOCALAPPDATA still takes part and yields a relative path.
TEST_F(StoreFiles, StatePathJoinsTheLocalDataFolder) {
  EXPECT_EQ(state_path(env_).value(), root_.path() / "Tessarovine" / "state.json");
  env_.set_env("LOCALAPPDATA", "");
  EXPECT_EQ(state_path(env_).value(), fs::path("Tessarovine") / "state.json");
}

// With no data folder both calls fail before any open or folder creation is attempted, as the call
// counts checked below show.
TEST_F(StoreFiles, WithoutADataFolderLoadAndSaveTouchNothing) {
  env_.set_env("LOCALAPPDATA", std::nullopt);
  env_.set_env("XDG_DATA_HOME", std::nullopt);
  env_.set_env("HOME", std::nullopt);
  const auto loaded = load_state(env_);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().to_string(), "could not resolve a local data directory");
  const auto saved = save_state(env_, fresh_state());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().to_string(), "could not resolve a local data directory");
  EXPECT_EQ(env_.calls(EnvCall::OpenRead) + env_.calls(EnvCall::OpenReadNonblocking) +
                env_.calls(EnvCall::CreateDirectories),
            0u);
}

// A missing file is a successful load holding no state, and loading creates no folder. The first
// save creates the folder and the file and leaves no temporary file behind.
TEST_F(StoreFiles, MissingFileLoadsAsAbsentAndTheFirstSaveCreatesIt) {
  const auto absent = load_state(env_);
  ASSERT_TRUE(absent.has_value()) << absent.error().to_string();
  EXPECT_FALSE(absent->has_value());
  EXPECT_FALSE(fs::exists(folder()));

  ASSERT_TRUE(save_state(env_, fresh_state()).has_value());
  EXPECT_EQ(file_text(state_file()), kFreshText);
  EXPECT_FALSE(fs::exists(temporary_file()));

  const auto loaded = load_state(env_);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, fresh_state());
}

// A regular file where the folder should be makes the open fail with "not a directory", which
// reads as absent like a missing file. Other open failures become Io errors.
TEST_F(StoreFiles, ReadFailuresOtherThanNotFoundAreIoErrors) {
  // A file where a folder should be counts as not found.
  put_file(root_ / "plain", "x");
  const auto under_file = read_state_file(env_, root_ / "plain" / "state.json");
  ASSERT_TRUE(under_file.has_value());
  EXPECT_FALSE(under_file->has_value());

  env_.inject(failing(EnvCall::OpenReadNonblocking, EACCES));
  const auto denied = read_state_file(env_, root_ / "any.json");
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().to_string(), "io: Permission denied (os error 13)");
}

// Whatever stands at state.json is looked at before it is read, so nothing there can block the
// load or fill the memory; a link to a state file is followed.
TEST_F(StoreFiles, OnlyARegularFileOfAtMost64MiBIsRead) {
  const std::string text = serialize_state(sample_state());
  const std::string where = platform::display_text(state_file());
  const auto sized = [&](std::uint64_t size) {
    put_file(state_file(), text);
    // Extends the file with zeros up to the given size, so size limits can be tested without
    // writing 64 MiB.
    fs::resize_file(state_file(), size);  // sparse: nothing is written past the text
  };
  // The limit is inclusive: a file of exactly this size is read, one byte more is refused.
  constexpr std::uint64_t k64MiB = 64 * 1024 * 1024;
  struct Case {
    std::string_view what;
    std::function<void()> put;
    std::string error;  // empty: loads as the sample state
  };
  const Case cases[] = {
      {"a link to a state file",
       [&] { fs::create_symlink(root_.write_file("elsewhere.json", text), state_file()); }, ""},
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0); },
       "io: " + where + " is not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", state_file()); },
       "io: " + where + " is not a regular file"},
      {"a folder", [&] { fs::create_directories(state_file()); },
       "io: " + where + " is not a regular file"},
      {"a file past 64 MiB", [&] { sized(k64MiB + 1); }, "io: " + where + " is larger than 64 MiB"},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder, so what one case left cannot affect the next.
    fs::remove_all(folder());
    fs::create_directories(folder());
    c.put();
    const auto loaded = load_state(env_);
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.has_value() && loaded->has_value()) << c.what;
      EXPECT_EQ(**loaded, sample_state()) << c.what;
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.what;
      EXPECT_EQ(loaded.error().to_string(), c.error) << c.what;
    }
  }

  // A file of exactly 64 MiB is read: it fails only as JSON, at the padding after the object.
  fs::remove_all(folder());
  fs::create_directories(folder());
  sized(k64MiB);
  const auto at_limit = load_state(env_);
  ASSERT_FALSE(at_limit.has_value());
  EXPECT_TRUE(at_limit.error().to_string().starts_with("json: trailing characters"))
      << at_limit.error().to_string();
}

TEST_F(StoreFiles, EmptyOrMarkOnlyFileIsUnreadableNotAbsent) {
  fs::create_directories(folder());
  // An empty file and a file holding only a byte-order mark fail as JSON; unlike a missing file,
  // neither loads as absent.
  for (const std::string_view content : {std::string_view(""), std::string_view("\xEF\xBB\xBF")}) {
    put_file(state_file(), content);
    const auto loaded = load_state(env_);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().to_string(), "json: unexpected end of input at line 1 column 1");
  }
}

TEST_F(StoreFiles, FileWithByteOrderMarkLoadsAndIsWrittenBackWithoutIt) {
  fs::create_directories(folder());
  // The mark is skipped and the unknown "extra" field ignored on load; the save writes
  // serialize_state's output, which has no mark.
  put_file(state_file(), "\xEF\xBB\xBF" + app("3", R"({"dax":{"runs":2,"extra":true}})"));
  const auto loaded = load_state(env_);
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  EXPECT_EQ(**loaded, with_usage({{"dax", {2, std::nullopt}}}, 3));
  ASSERT_TRUE(save_state(env_, **loaded).has_value());
  EXPECT_EQ(file_text(state_file()), serialize_state(**loaded));
  EXPECT_FALSE(file_text(state_file()).starts_with("\xEF"));
}

TEST_F(StoreFiles, SaveIfChangedLeavesAFileHoldingTheWrittenFormAlone) {
  const AppState state = sample_state();
  const std::string written = serialize_state(state);
  struct Case {
    std::string_view name;
    std::optional<std::string> before;  // none: no file
    bool replaced;
  };
  // Only a byte-for-byte match with the written form skips the write: a leading mark or one extra
  // line break already counts as changed.
  const Case cases[] = {
      {"no file", std::nullopt, true},
      {"the written form", written, false},
      {"with a byte-order mark", "\xEF\xBB\xBF" + written, true},
      {"with a final line break", written + "\n", true},
      {"another state", serialize_state(fresh_state()), true},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder());
    if (c.before) {
      fs::create_directories(folder());
      put_file(state_file(), *c.before);
    }
    const auto renames = env_.calls(EnvCall::Rename);
    const auto syncs = env_.calls(EnvCall::Sync);
    ASSERT_TRUE(save_state_if_changed(env_, state).has_value()) << c.name;
    EXPECT_EQ(file_text(state_file()), written) << c.name;
    // A skipped save makes no rename and no sync; a replacement makes exactly one of each.
    EXPECT_EQ(env_.calls(EnvCall::Rename) - renames, c.replaced ? 1u : 0u) << c.name;
    EXPECT_EQ(env_.calls(EnvCall::Sync) - syncs, c.replaced ? 1u : 0u) << c.name;
    EXPECT_FALSE(fs::exists(temporary_file())) << c.name;
  }

  // A file that cannot be read back is saved, and the save's own failure is the result.
  env_.inject(failing(EnvCall::OpenReadNonblocking, EACCES));
  // The failed read-back (EACCES) leads to a save, and the injected cross-device rename failure is
  // what the call returns.
  env_.inject(failing(EnvCall::Rename, EXDEV));
  const auto saved = save_state_if_changed(env_, state);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().to_string(), "io: Invalid cross-device link (os error 18)");
}

// A file that cannot be read is saved over: a pipe or a link to a device is replaced without
// being waited on or read.
TEST_F(StoreFiles, SaveIfChangedReplacesAPipeOrALinkToADeviceUnread) {
  // Reading goes through the nonblocking open and checks the file type, so a pipe or device does
  // not stall the save; the rename then leaves a regular file in its place.
  const std::pair<std::string_view, std::function<void()>> cases[] = {
      {"a named pipe", [&] { ASSERT_EQ(::mkfifo(state_file().c_str(), 0600), 0); }},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", state_file()); }},
  };
  for (const auto& [what, put] : cases) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    put();
    ASSERT_TRUE(save_state_if_changed(env_, sample_state()).has_value()) << what;
    EXPECT_EQ(fs::symlink_status(state_file()).type(), fs::file_type::regular) << what;
    EXPECT_EQ(file_text(state_file()), serialize_state(sample_state())) << what;
  }
}

TEST_F(StoreFiles, FailedWriteLeavesTheTemporaryFileAndTheOldState) {
  // Establishes the old state that every failed save below must leave unchanged.
  ASSERT_TRUE(save_state(env_, fresh_state()).has_value());
  struct Case {
    Fault fault;
    std::string error;
  };
  // A failure at write, sync or close leaves the temporary file behind and the old state.json in
  // place.
  const Case cases[] = {
      {failing(EnvCall::Write, EIO), "io: Input/output error (os error 5)"},
      {write_accepting_nothing(), "io: failed to write whole buffer"},
      {failing(EnvCall::Sync, ENOSPC), "io: No space left on device (os error 28)"},
      {failing(EnvCall::Close, EIO), "io: Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    // Each case runs with only its own fault active.
    env_.clear_faults();
    env_.inject(c.fault);
    const auto saved = save_state(env_, sample_state());
    ASSERT_FALSE(saved.has_value()) << c.error;
    EXPECT_EQ(saved.error().to_string(), c.error);
    EXPECT_TRUE(fs::exists(temporary_file())) << c.error;
    EXPECT_EQ(file_text(state_file()), kFreshText) << c.error;
  }
}

TEST_F(StoreFiles, RefusedRenameRemovesTheTemporaryFileAndKeepsTheOldState) {
  ASSERT_TRUE(save_state(env_, fresh_state()).has_value());
  env_.inject(failing(EnvCall::Rename, EACCES));
  // Counts removals from here, so only this save's removals are compared.
  const auto removals = env_.calls(EnvCall::RemoveFile);
  const auto saved = save_state(env_, sample_state());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().to_string(), "io: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(temporary_file()));
  EXPECT_EQ(file_text(state_file()), kFreshText);
  // The name cleared before the temporary file is made, then the temporary file itself.
  EXPECT_EQ(env_.calls(EnvCall::RemoveFile) - removals, 2u);
}

TEST_F(StoreFiles, FolderOrTemporaryFileThatCannotBeMadeIsAnIoError) {
  env_.inject(failing(EnvCall::CreateDirectories, EACCES));
  const auto no_folder = save_state(env_, fresh_state());
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().to_string(), "io: Permission denied (os error 13)");

  env_.clear_faults();
  // With the folder made, the exclusive create of the temporary file fails and no state.json
  // appears.
  env_.inject(failing(EnvCall::CreateNew, EROFS));
  const auto no_file = save_state(env_, fresh_state());
  ASSERT_FALSE(no_file.has_value());
  EXPECT_EQ(no_file.error().to_string(), "io: Read-only file system (os error 30)");
  EXPECT_FALSE(fs::exists(state_file()));

  // A folder at the temporary file's name cannot be removed to make room.
  env_.clear_faults();
  // Removing the name before the create fails with "Is a directory", so the save stops there and
  // the create is never tried again.
  fs::create_directories(temporary_file());
  const auto folder_in_the_way = save_state(env_, fresh_state());
  ASSERT_FALSE(folder_in_the_way.has_value());
  EXPECT_EQ(folder_in_the_way.error().to_string(), "io: Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_EQ(env_.calls(EnvCall::CreateNew), 1u);  // only the faulted one
}

// A link put at the temporary file's name is removed, never written through: what it points to
// stays as it was, and state.json becomes a regular file holding the new state.
TEST_F(StoreFiles, LinkAtTheTemporaryNameIsNeverWrittenThrough) {
  ASSERT_TRUE(save_state(env_, fresh_state()).has_value());
  const fs::path precious = root_.write_file("precious.txt", "keep me");
  const fs::path nowhere = root_ / "nowhere.txt";
  // One link points at an existing file and one at a missing one; neither target may be written or
  // created.
  for (const fs::path& target : {precious, nowhere}) {
    fs::create_symlink(target, temporary_file());
    ASSERT_TRUE(save_state(env_, sample_state()).has_value()) << target;
    EXPECT_EQ(fs::symlink_status(state_file()).type(), fs::file_type::regular) << target;
    EXPECT_EQ(file_text(state_file()), serialize_state(sample_state())) << target;
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_file()))) << target;
    // Restores the fresh state so the next target starts from the same file.
    ASSERT_TRUE(save_state(env_, fresh_state()).has_value());
  }
  EXPECT_EQ(file_text(precious), "keep me");
  EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
}

TEST_F(StoreFiles, SavedFileIsReadableAndWritableAsTheUmaskAllows) {
  // The saved file gets read and write for everyone minus the umask: 022 gives 0644 and 077 gives
  // 0600.
  for (const auto& [mask, mode] : {std::pair<mode_t, fs::perms>{022, fs::perms(0644)},
                                   std::pair<mode_t, fs::perms>{077, fs::perms(0600)}}) {
    const platform::testing::Umask umask(mask);
    ASSERT_TRUE(save_state(env_, fresh_state()).has_value());
    EXPECT_EQ(fs::status(state_file()).permissions(), mode) << std::oct << mask;
  }
}

TEST_F(StoreFiles, TargetWithoutParentFolderIsNoDataDir) {
  // A bare file name has no parent folder to hold the temporary file, so the write fails as
  // NoDataDir.
  const auto written = write_atomically(env_, "state.json", "{}");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().to_string(), "could not resolve a local data directory");
}

TEST_F(StoreFiles, TemporaryFileIsNamedByTheProcessAlone) {
  fs::create_directories(folder());
  // The leftover at this process's temporary name is cleared and the name reused, even for a
  // target other than state.json.
  put_file(temporary_file(), "left over by an earlier run that stopped half way");
  ASSERT_TRUE(write_atomically(env_, folder() / "other.json", "abc").has_value());
  EXPECT_EQ(file_text(folder() / "other.json"), "abc");
  EXPECT_FALSE(fs::exists(temporary_file()));
}

TEST_F(StoreFiles, ConcurrentSavesNeverMixTheirBytes) {
  AppState big = sample_state();
  // 200 extra tools make the big state's text long, which widens the window in which two saves
  // could overlap.
  for (int i = 0; i < 200; ++i) record_tool_run(big, "tool-" + std::to_string(i), i);
  const AppState small = fresh_state();

  // Between a save's first write and its flush no other save may write.
  std::atomic<int> saving{0};
  std::atomic<bool> overlapped{false};
  // Each thread takes its first Write as the start of a save and its Sync as the end. The counter
  // going above one means two saves were writing at once, and the yields hold each save open
  // longer so an overlap is likely to show.
  env_.on_call([&](EnvCall call, std::size_t) {
    thread_local bool in_save = false;
    if (call == EnvCall::Write && !in_save) {
      in_save = true;
      if (saving.fetch_add(1) != 0) overlapped = true;
      for (int i = 0; i < 100; ++i) std::this_thread::yield();
    } else if (call == EnvCall::Sync && in_save) {
      in_save = false;
      saving.fetch_sub(1);
    }
  });
  // Each reload must equal one of the two whole states; a mix of their bytes or a missing file
  // fails the test.
  const auto saver = [&](const AppState& state) {
    for (int i = 0; i < 40; ++i) {
      EXPECT_TRUE(save_state(env_, state).has_value());
      const auto now = load_state(env_);
      ASSERT_TRUE(now.has_value() && now->has_value())
          << (now ? "absent" : now.error().to_string());
      EXPECT_TRUE(**now == big || **now == small);
    }
  };
  std::thread first(saver, std::cref(big));
  std::thread second(saver, std::cref(small));
  first.join();
  second.join();
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace tessarovine::core
