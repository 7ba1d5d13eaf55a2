#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "lib/part_text.hpp"
#include "tessarovine/pbix/decoder.hpp"
#include "tessarovine/pbix/testing/zip_writer.hpp"

namespace tessarovine::pbix {
namespace {

using testing::as_bytes;

std::string le(std::u16string_view units) { return testing::utf16le(units); }
std::string be(std::u16string_view units) { return testing::utf16be(units); }

struct TextCase {
  const char* what;
  std::string bytes;
  std::string text;
};

TEST(DecodePartText, ChoosesTheEncodingAndReplacesWhatIsInvalidAlsoInPlace) {
  const std::vector<TextCase> cases = {
      {"LE mark", "\xFF\xFE" + le(u"{\"a\":\"\u00e9\u20ac\"}"), "{\"a\":\"\u00e9\u20ac\"}"},
      {"BE mark", "\xFE\xFF" + be(u"{\"a\":\"\u00e9\u20ac\"}"), "{\"a\":\"\u00e9\u20ac\"}"},
      {"LE without a mark, as Power BI writes", le(u"{\"x\":\"\u4e2d\"}"), "{\"x\":\"\u4e2d\"}"},
      {"BE without a mark", be(u"[1,2]"), "[1,2]"},
      {"LE mark then U+FEFF kept", "\xFF\xFE" + le(u"\ufeff{}"), "\xEF\xBB\xBF{}"},
      {"UTF-8 mark kept", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF{}"},
      {"plain UTF-8", "{\"\xC3\xA9\"}", "{\"\xC3\xA9\"}"},
      {"invalid UTF-8", "a\xFF\xC3z", "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
      {"odd last byte dropped", "\xFF\xFE" + le(u"{}") + "\x20", "{}"},
      {"odd last byte dropped without a mark", le(u"{}") + "\x20", "{}"},
      {"surrogate pair", "\xFF\xFE" + le(u"\U0001F600"), "\xF0\x9F\x98\x80"},
      {"lone high surrogate, next unit on its own", "\xFF\xFE" + le(std::u16string{0xD83D, u'A'}),
       "\xEF\xBF\xBD"
       "A"},
      {"high surrogate then a pair", "\xFF\xFE" + le(std::u16string{0xD83D, 0xD83D, 0xDE00}),
       "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"lone low surrogate", "\xFF\xFE" + le(std::u16string{0xDE00, u'b'}),
       "\xEF\xBF\xBD"
       "b"},
      {"high surrogate at the end", be(std::u16string{u'a', 0xD83D}), "a\xEF\xBF\xBD"},
      {"long ASCII runs around non-ASCII",
       le(u"0123456789abcdef\u00e9ghijklmn\u0800opq\U0001F600rstuvwxyz"),
       "0123456789abcdef\u00e9ghijklmn\u0800opq\U0001F600rstuvwxyz"},
      {"characters beyond U+07FF outgrowing their units",
       le(u"{\"\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\"}"),
       "{\"\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\u4e2d\u6587\"}"},
      {"the same after the room of an ASCII run",
       "\xFE\xFF" +
           be(u"{\"0123456789abcdefghijklmnopqrstuvwxyz\":\"\u4e2d\u6587\u4e2d\u6587\u4e2d\"}"),
       "{\"0123456789abcdefghijklmnopqrstuvwxyz\":\"\u4e2d\u6587\u4e2d\u6587\u4e2d\"}"},
      {"one byte", "{", "{"},
      {"nothing", "", ""},
      {"two zero bytes are UTF-8", std::string("\0\0", 2), std::string("\0\0", 2)},
      {"a lone mark byte pair", "\xFF\xFE", ""},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(decode_part_text(as_bytes(c.bytes)), c.text) << c.what;
    std::string buffer = c.bytes;
    std::string spill;
    EXPECT_EQ(decode_part_text_in_place(std::as_writable_bytes(std::span(buffer)), spill), c.text)
        << c.what << " (in place)";
  }
}

// Transcoding in place goes a step at a time: a set cancel flag stops it before the next step, an
// unset one lets it run to the end across steps, pairs split by none of them.
TEST(DecodePartText, CancelStopsTranscodingInPlaceBeforeItsNextStep) {
  std::u16string units(kCancelStepBytes, u'a');
  units[kCancelStepBytes / 2 - 1] = 0xD83D;  // a pair across the first step's end
  units[kCancelStepBytes / 2] = 0xDE00;
  const std::string bytes = le(units);
  std::string expected(kCancelStepBytes - 2, 'a');
  expected.insert(kCancelStepBytes / 2 - 1, "\xF0\x9F\x98\x80");
  for (const bool cancelled : {true, false}) {
    const std::atomic<bool> cancel{cancelled};
    std::string buffer = bytes;
    std::string spill;
    const auto text = decode_part_text_in_place(std::as_writable_bytes(std::span(buffer)), spill,
                                                nullptr, &cancel);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, cancelled ? std::string() : expected) << cancelled;
  }
}

}  // namespace
}  // namespace tessarovine::pbix
